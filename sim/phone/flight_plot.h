// The plot of a flight, drawn by gnuplot from the trajectory: height, attitude (continuous, so
// that a flip is one turn) and rotor speeds against the plant's time, with the flying states
// heard as shaded bands and the script's steps as marks, beside a top view of the path.
#pragma once

#include <string>

#include "phone_flight.h"

namespace sim_phone
{

// The gnuplot script that draws the trajectory CSV into png.
std::string plot_script(const FlightReport &report, const std::string &trajectory_csv,
                        const std::string &png);
// Writes the script to script_path and runs gnuplot on it; false when it could not draw.
bool draw_plot(const FlightReport &report, const std::string &trajectory_csv,
               const std::string &png, const std::string &script_path);

} // namespace sim_phone
