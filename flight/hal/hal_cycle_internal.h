/* For the cycle's own files only: the driver operations the cycle calls by name beside the
 * slots, the start-up retry budget and the limits that tell a defective IMU. */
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

/* The longest data-ready wait. The IMU raises its line once per sample, every 5 ms at the
 * 200 Hz it is set to, from its own oscillator (within a few per cent); ten periods leave room
 * for lost edges and a late acquisition thread, and still stop the motors well before a drone
 * flying blind has tilted far. */
#define HAL_DRDY_TIMEOUT_US 50000
/* A MEMS sensor's noise moves its low bits at every sample, more so with spinning motors: 20
 * samples (0.1 s at 200 Hz) of all six accelerometer and gyroscope words bit-identical while
 * the motors run come only from a frozen chip. Flying on frozen values tilts the drone by tens
 * of degrees within half a second, so the window stays short. */
#define HAL_IMU_FROZEN_SAMPLES 20
