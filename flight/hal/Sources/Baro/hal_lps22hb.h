/* The pressure sensor whose kernel driver reports readings as input events; read by its own
 * thread "Thread_baro". */
#pragma once

#include "Sources/Baro/hal_baro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_LPS22HB_EVENT_PATH "/dev/input/baro_event"
#define HAL_LPS22HB_CODE_PRESSURE 0x18    /* 1/4096 hPa */
#define HAL_LPS22HB_CODE_TEMPERATURE 0x09 /* 0.01 degrees C */

/* 0, -EINTR (table full), -ENOENT (no input device) or the thread sensor's set-up error. */
int HAL_thread_lps22hb(HAL_context_t *hal, int32_t priority, uint32_t stack_size,
                       const char *thread_name);
void HAL_thread_lps22hb_entry_point(void *arg);

#ifdef __cplusplus
}
#endif
