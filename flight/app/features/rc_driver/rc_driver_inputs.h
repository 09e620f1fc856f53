/* What the frame handling (rc_driver_frames.cpp) keeps of the remote from one frame to the
 * next, one for the process: touched by "RC_Driver" only. */
#pragma once

#include <stdint.h>

#include "mapper.h"

struct RC_DriverInputs {
    uint8_t button_masks[2]; // buttons held at the first connection, ignored until released
    uint8_t buttons_now[MAPPER_BUTTON_COUNT], buttons_before[MAPPER_BUTTON_COUNT];
    int8_t axes_now[MAPPER_AXIS_COUNT], axes_before[MAPPER_AXIS_COUNT];
    int32_t mode_before;
};

extern RC_DriverInputs RC_Driver_Inputs;
