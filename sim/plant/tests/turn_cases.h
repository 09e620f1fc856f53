// Which rotors to speed up to turn the body about an axis, by the board table: faster left
// rotors roll right, faster front rotors pitch up, faster clockwise rotors yaw left.
#pragma once

#include "board_table.h"

namespace sim_testing
{

struct TurnCase {
    const char *name;
    bool (*faster)(const sim::RotorPlace &);
    int axis;    // body rate that grows: 0 roll, 1 pitch, 2 yaw
    double sign; // its sign
};

inline constexpr TurnCase turn_cases[] = {
    {"left side", [](const sim::RotorPlace &r) { return r.y_m < 0; }, 0, +1},
    {"front side", [](const sim::RotorPlace &r) { return r.x_m > 0; }, 1, +1},
    {"clockwise", [](const sim::RotorPlace &r) { return r.spin > 0; }, 2, -1},
};

} // namespace sim_testing
