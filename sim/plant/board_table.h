// The brick's rotors as the flight engine numbers them: position in the body frame (NED: x
// forward, y right, z down) and spin direction, plus the motor order table through which the
// HAL maps the engine's four speeds onto the PWM channels.
#pragma once

#include <array>
#include <cstdint>

namespace sim
{

struct RotorPlace {
    double x_m, y_m, z_m;
    // +1: the rotor turns clockwise seen from above, so its reaction torque yaws the body
    // counter-clockwise (negative about z down).
    int spin;
};

inline constexpr int rotor_count = 4;

// Engine motor i: front left, front right, rear right, rear left; diagonals turn alike.
inline constexpr std::array<RotorPlace, rotor_count> board_rotors = {{
    {0.046, -0.046, -0.01, +1},
    {0.046, 0.046, -0.01, -1},
    {-0.046, 0.046, -0.01, +1},
    {-0.046, -0.046, -0.01, -1},
}};

// order[c] is the engine motor that PWM channel c drives.
inline constexpr std::array<uint16_t, rotor_count> board_motor_order = {1, 2, 0, 3};

// The channel that drives engine motor m.
constexpr int channel_of_motor(int m)
{
    for (int c = 0; c < rotor_count; c++)
        if (board_motor_order[c] == m)
            return c;
    return -1;
}

} // namespace sim
