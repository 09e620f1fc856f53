// The HAL sample and command records as the engine publishes them. Every engine source reaches
// the HAL records through this header only.
#pragma once

#include "hal_acquisition.h"
#include "hal_command.h"

#include "data_type_traits.h"

// On LP64 hosts int64_t is long, a type of its own beside long long.
#if __SIZEOF_LONG__ == 8
NIMBRAL_DATA_TYPE_AS(long long, long);
#endif

// Records holding pointers have no meaningful zero.
NIMBRAL_DATA_TYPE_UNINITIALISED(HAL_acquisition_t, HAL_acquisition_t);
NIMBRAL_DATA_TYPE_UNINITIALISED(HAL_command_t, HAL_command_t);
NIMBRAL_DATA_TYPE_UNINITIALISED(HAL_BLDC_motor_command_t, HAL_BLDC_motor_command_t);
NIMBRAL_DATA_TYPE(HAL_BLDC_result_t, HAL_BLDC_result_t);
NIMBRAL_DATA_TYPE(HAL_ultrasound_SI_t, HAL_ultrasound_SI_t);
