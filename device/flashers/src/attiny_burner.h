// attiny-burner: programs, compares, updates, dumps and erases the power microcontroller.
#pragma once

extern "C" int attiny_burner_main(int argc, char **argv);
