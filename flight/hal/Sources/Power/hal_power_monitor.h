/* USB power monitor blocks of the HAL object (the VBUS line and the power microcontroller). */
#pragma once

#include <poll.h>
#include <stdint.h>

#include "hal_eventloop.h"
#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* HAL_read bit for a USB power value other than 0 or 1 */
#define HAL_POWER_MONITOR_BAD_VALUE 0x1000

typedef struct HAL_power_monitor_t {
    HAL_eventloop_client client;
    struct pollfd pollcfg;
    sup_mutex mutex;  /* error-checking; guards changed and value */
    uint32_t changed; /* a value the acquisition thread has not handled yet */
    int32_t value;    /* 1 present, 0 absent */
    uint8_t initialized;
} HAL_power_monitor_t;

#ifdef __cplusplus
}
#endif
