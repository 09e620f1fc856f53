/* For the cycle's own files only: the driver operations the cycle calls by name beside the
 * slots, and the start-up retry budget. */
#pragma once

#include "Sources/GPIOs/hal_drdy.h"
#include "Sources/Heating/hal_heating_ctrl.h"
#include "Sources/Leds/hal_headlights.h"
#include "Sources/Power/hal_flitters3_mcu.h"
#include "Sources/Power/hal_vbus_monitor.h"
#include "Sources/Ultrasound/hal_ultrasound_ctx.h"
#include "hal_cycle.h"

/* Start attempts a sensor may fail, shared by every I2C sensor; each thread sensor has its own. */
#define HAL_START_RETRIES 5
