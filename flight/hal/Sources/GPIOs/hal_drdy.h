/* The data-ready line that paces the cycle: set up from the sensor that asked for it, either as
 * a sysfs GPIO edge file or through the platform GPIO interrupt. */
#pragma once

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when the line could not be set up or the interrupt type is unknown. */
int HAL_init_drdy_fields(HAL_context_t *hal);
void HAL_free_drdy_fields(HAL_context_t *hal);
/* When the next read is due at the acquisition period, in us; the last read's time when no
 * period is set. */
int64_t HAL_next_read_time(const HAL_context_t *hal);

#ifdef __cplusplus
}
#endif
