// What the scripted phone's --help says: how scripts/run flies and judges a flight, the
// commands a script may say, and the default script. scripts/run --help prints the copy kept
// beside the phone, phone_help.txt, so that it needs no build.
#pragma once

#include <string>

namespace sim_phone
{

std::string phone_help();

} // namespace sim_phone
