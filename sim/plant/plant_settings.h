// Everything the plant is made of, with defaults of a small brushed quadcopter. The motor
// coefficients are the configured ones; the plant's true values are off them by the
// deviation, so that estimators meet a body that is not exactly their model.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board_table.h"

namespace sim
{

struct MotorSettings {
    // A·dw/dt = V·pwm/pwm_max − B·w − C·w², w in RPM.
    double A = 8e-6;               // V·s per RPM
    double B = 1.3e-4;             // V per RPM
    double C = 1.3e-9;             // V per RPM²
    double pwm_max = 512;          // the PWM ratio that applies the full battery voltage
    double a = 1.5e-9;             // thrust, N per RPM²
    double b = 2.0e-11;            // reaction torque, N·m per RPM²
    double rotor_inertia = 1.5e-8; // kg·m²
    double amps_per_newton = 7.0;  // motor current per newton of thrust
};

struct NoiseSettings {
    uint64_t seed = 1;
    double acc_noise = 0.03;      // m/s² per sample
    double acc_bias = 0.05;       // m/s², each axis drawn once within ±
    double gyro_noise = 0.003;    // rad/s per sample
    double gyro_bias = 0.01;      // rad/s, each axis drawn once within ±
    double gyro_drift = 1e-5;     // rad/s per √s, random walk
    double pressure_noise = 0.5;  // Pa per reading
    double range_noise = 0.003;   // m per echo
    double battery_noise = 0.005; // V per reading
};

struct FloorStep {
    double x0, x1, y0, y1; // m, world north and east
    double height_m;       // above the floor
};

struct PlantSettings {
    double mass = 0.060;                                // kg
    std::array<double, 3> inertia = {4e-5, 4e-5, 7e-5}; // kg·m², body axes
    double drag = 0.02;                                 // N per m/s, body drag
    double gravity = 9.80665;
    std::array<double, 3> wind = {0, 0, 0}; // m/s, world NED
    MotorSettings motor;
    double deviation = 0.03; // the true motor coefficients are off by up to this fraction
    // The floor: its altitude above sea level, its stiffness and damping per foot, steps on it.
    double floor_altitude_m = 100;
    double floor_stiffness = 20000; // N/m per contact point
    double floor_damping = 25;      // N·s/m per contact point
    double floor_friction = 0.8;
    double foot_depth_m = 0.015; // feet below the centre of mass
    double top_height_m = 0.02;  // top of the body above it
    std::vector<FloorStep> floor_steps;
    // Battery: open-circuit 4.2 V full, 3.3 V empty; capacity; internal resistance.
    double battery_full_V = 4.2;
    double battery_empty_V = 3.3;
    double battery_capacity_Ah = 0.55;
    double battery_resistance = 0.12;
    double battery_charge = 1.0; // at start, 0..1
    // Air at sea level.
    double sea_level_temperature_K = 288.15;
    double sea_level_pressure_Pa = 101325;
    NoiseSettings noise;
};

} // namespace sim
