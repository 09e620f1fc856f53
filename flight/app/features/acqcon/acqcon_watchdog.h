/* The piloting-command watchdog of thread "nimbral": without a piloting command for too long,
 * the drone stops moving on its own (lands in plane mode). */
#pragma once

#include <stdint.h>

#include "acqcon_context.h"

#define ACQCON_WATCHDOG_US 500000
#define ACQCON_WATCHDOG_PLANE_US 2000000
/* Two plane-mode time-outs closer than this ask the phone link to be dropped. */
#define ACQCON_WATCHDOG_DISCONNECT_US 5000000
#define ACQCON_ACCESSORY_PLANE 4

void ACQCON_Watchdog_Check(ACQCON_context_t *context, int64_t sample_time);
