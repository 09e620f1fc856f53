/* BPUM's one-shot timers, each keyed by its callback and a user handle (or 0): arming one
 * replaces the pending one of the same key. */
#pragma once

#include <stdint.h>

#include "ozl/sup_timer.h"

extern "C" {
/* Runs on the K7 timer thread; a timer that cannot be had is logged under BT_TIMER. */
void BLT_PUM_ArmTimer(sup_timer_callback callback, uint64_t delayMs, uint32_t key);
}
