/* The one timer of a connection slot, its timeouts and its pop-up warning. */
#pragma once

#include <stdint.h>

#define BTO_TIMEOUT_SDP_DEFAULT_MS 30000u
#define BTO_TIMEOUT_CONNECT_LL_DEFAULT_MS 60000u
#define BTO_TIMEOUT_CONNECT_DEFAULT_MS 60000u
#define BTO_TIMEOUT_REQUEST_DEFAULT_MS 20000u

extern "C" {
void BtO_TIMER_SetDefaultTimeoutValues(uint16_t slot);
/* The slot's timer expired: the failure of what it guarded is reported. */
void BtO_TIMER_Timeout_CB(uint32_t kind, uint32_t slot);
void BtO_TIMER_ClearPopUpWarningTimer(uint16_t slot);
}

/* Cancels the slot's timer; arming cancels it first. */
void bto_timer_cancel(uint16_t slot);
void bto_timer_arm(uint16_t slot, uint32_t delayMs);
