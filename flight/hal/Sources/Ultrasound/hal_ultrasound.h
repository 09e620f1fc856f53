/* Device-independent processing of ultrasound recordings: echo detection against a threshold
 * curve, matching with the previous recording, echo count and the published altitude. */
#pragma once

#include "hal_command.h" /* the command word bits */
#include "Sources/Ultrasound/hal_ultrasound_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* precedent flags */
#define HAL_US_NO_MATCH 0x20
#define HAL_US_WORSE 0x40
#define HAL_US_BEATEN 0x80
#define HAL_US_CREATED 0x8000
#define HAL_US_NO_LIST 0xFFB
#define HAL_US_DECHO_CREATED 0xFFF

/* us_status */
#define HAL_US_STATUS_INVALID 1
#define HAL_US_STATUS_NO_ECHO 16

#define HAL_US_SOUND_SPEED 340 /* m/s */

int HAL_ultrasound_init(HAL_ultrasound_ctx *us);
int HAL_ultrasound_set_command(HAL_ultrasound_ctx *us);
int US_default_set_frequency(HAL_ultrasound_ctx *us, uint32_t wanted);
int HAL_ultrasound_launch_acquisition(HAL_ultrasound_ctx *us);
int HAL_ultrasound_process(HAL_ultrasound_ctx *us);
int HAL_ultrasound_data_format(HAL_ultrasound_ctx *us);

/* One line per valid recording into a semicolon-separated file, spreading a decimated copy of
 * the recording and its curve (nb_points points, at most the sample count) over consecutive
 * lines. 0, -EINVAL, -1 (allocation) or -E2BIG (file not opened). */
int HAL_ultrasound_debug_module_init(HAL_ultrasound_ctx *us, uint32_t nb_points, const char *path);
void HAL_ultrasound_debug_write(HAL_ultrasound_ctx *us);
void HAL_ultrasound_debug_free(HAL_ultrasound_ctx *us);

/* The steps of one recording, on the context's current and previous lists. */
void HAL_ultrasound_reset_detector(HAL_ultrasound_ctx *us);
void HAL_ultrasound_detect_echoes(HAL_ultrasound_ctx *us);
void HAL_ultrasound_match_echoes(HAL_ultrasound_ctx *us);
int32_t HAL_ultrasound_gradient(const HAL_ultrasound_ctx *us);
uint8_t HAL_ultrasound_count_echoes(const HAL_ultrasound_echo_list_t *list, int32_t window);

#ifdef __cplusplus
}
#endif
