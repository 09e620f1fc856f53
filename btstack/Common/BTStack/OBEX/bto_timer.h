/* The one timer of a connection slot, its timeouts and its pop-up warning. */
#pragma once

#include <stdint.h>

#define BTO_TIMEOUT_SDP_DEFAULT_MS 30000u
#define BTO_TIMEOUT_CONNECT_LL_DEFAULT_MS 60000u
#define BTO_TIMEOUT_CONNECT_DEFAULT_MS 60000u
#define BTO_TIMEOUT_REQUEST_DEFAULT_MS 20000u
/* A connection attempt failing later than this was refused by the peer's user. */
#define BTO_REFUSAL_WINDOW_MS 1500u
#define BTO_POPUP_WARNING_DELAY_MS 5000u
#define BTO_POPUP_WARNING_CODE 1u

extern "C" {
/* Each (slot, milliseconds); ignored for a bad slot. */
void BtO_TIMER_SetSdpTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetConnectLowerLayerTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetConnectTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetDisconnectTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetGetTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetPutTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetSetpathTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetActionTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetAbortTimeoutValue(uint16_t slot, uint32_t ms);
void BtO_TIMER_SetDefaultTimeoutValues(uint16_t slot);
void BtO_TIMER_SaveConnectionAttemptTime(uint16_t slot);
/* 1 when more than the refusal window has passed since the saved attempt time. */
uint32_t BtO_TIMER_IsConnectionAttemptRefused(uint16_t slot);
void BtO_TIMER_SetPopUpWarningTimer(uint16_t slot);
/* The slot's timer expired: the failure of what it guarded is reported. */
void BtO_TIMER_Timeout_CB(uint32_t kind, uint32_t slot);
void BtO_TIMER_ClearPopUpWarningTimer(uint16_t slot);
}

/* Cancels the slot's timer; arming cancels it first. */
void bto_timer_cancel(uint16_t slot);
void bto_timer_arm(uint16_t slot, uint32_t delayMs);
