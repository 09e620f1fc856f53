// The request record of the demonstration trajectory: one axis record each for x, y, altitude
// (up positive) and yaw.
#pragma once

#include "data_type_traits.h"

#include <cstdint>

struct demo_axis_t {
    uint8_t request; // non-zero while a new request waits
    int32_t mode;    // 0 hold, 1 linear ramp, 2 fifth-order polynomial, 3 sine
    float target;
    float duration; // s
    float velocityOrAmplitude;
    float accelerationOrPhase;
};

struct demo_data_t {
    demo_axis_t x;
    demo_axis_t y;
    demo_axis_t altitude;
    demo_axis_t yaw;
};

NIMBRAL_DATA_TYPE(demo_data_t, demo_data_t);
