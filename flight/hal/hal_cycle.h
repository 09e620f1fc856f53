/* The acquisition cycle: start the HAL object once its drivers filled their slots, wait for
 * each sample instant, read every device into one share-ring buffer, send the engine's command
 * back, and release everything at the end. */
#pragma once

#include <stdint.h>

#include "hal_context.h"
#include "hal_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* HAL_read failure bits */
#define HAL_READ_I2C_FAILED 0x0002
#define HAL_READ_ULTRASOUND_FAILED 0x0010
#define HAL_READ_MOTOR_FAILED 0x0020
#define HAL_READ_VBAT_FAILED 0x0080
#define HAL_READ_THREAD_SENSOR_FAILED 0x0800
#define HAL_READ_VBUS_FAILED 0x1000
#define HAL_READ_TEMPERATURE_US_FAILED 0x2000

/* HAL_wait_drdy results */
#define HAL_DRDY_OK 0
#define HAL_DRDY_TIMEOUT 1 /* no data-ready edge within the limit: the IMU is silent */

/* HAL_send failure bits */
#define HAL_SEND_MOTOR_FAILED 0x2
#define HAL_SEND_LEDS_FAILED 0x8

/* Creates the loop "HAL_global_eventloop" once; HAL_OK or HAL_ERR_ALLOC. */
int HAL_global_eventloop_init(HAL_context_t *hal, int32_t priority, uint32_t stack_size);
/* HAL_OK, or the HAL_ERR_* of the first step that failed: data-ready set-up, bus or sensor
 * start, allocation, thread sensor start, share ring. */
int HAL_init(HAL_context_t *hal, uint8_t nb_buffers, int32_t interrupt_type);
/* Returns when the next sample may be read: data-ready line, or the cycle period measured from
 * the previous read. HAL_DRDY_TIMEOUT when the line stayed quiet for HAL_DRDY_TIMEOUT_US, and
 * then at each period until it speaks again: the cycle goes on without the IMU. */
int HAL_wait_drdy(HAL_context_t *hal);
/* Fills buffer index; 0 or HAL_READ_* bits of the parts that failed. */
int HAL_read(HAL_context_t *hal, int32_t index);
/* Sends the command record; 0 or HAL_SEND_* bits. */
int HAL_send(HAL_context_t *hal);
/* After both threads are deleted and the share ring stopped. */
void HAL_free(HAL_context_t *hal);

#ifdef __cplusplus
}
#endif
