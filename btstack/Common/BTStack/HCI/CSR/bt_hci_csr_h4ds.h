/* The host side of the CSR deep-sleep UART link (H4DS): short link messages by which host and
 * controller agree when the UART may go quiet and who wakes whom, the wake-up attempts, the
 * upper layers' sleep and wake-up requests. Nothing in this system routes link messages here
 * or calls these operations; they are for an application and transport that enable the link. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_host.h"

#define CSR_H4DS_INDICATOR 0x40u
#define CSR_H4DS_HEADER_BYTES 7u
#define CSR_H4DS_MESSAGE_BYTES 11u /* after the indicator */

/* Link message codes. */
enum {
    CSR_H4DS_YOU_MAY_SLEEP = 0,
    CSR_H4DS_WAKE_UP = 1,
    CSR_H4DS_TICK = 2,
    CSR_H4DS_WAKE_UP_PREAMBLE2 = 3,
    CSR_H4DS_IM_AWAKE = 4,
    CSR_H4DS_SYNC = 5,
    CSR_H4DS_SYNC_ACK = 6,
    CSR_H4DS_CONF = 7,
    CSR_H4DS_CONF_ACK = 8,
};

extern "C" {
extern uint32_t BtHCsrH4dsAwake;
extern uint32_t BtHCsrH4dsPeerAwake;
extern uint32_t BtHCsrH4dsLastLinkMsg;
extern uint32_t BtHCsrH4dsSyncState;
extern uint8_t BtHCsrH4dsSleepRequested;
extern uint8_t BtHCsrH4dsWakeEngaged;
extern uint8_t BtHCsrH4dsWakeTimerPending;
extern uint8_t BtHCsrH4dsRecovering;
extern uint8_t BtHCsrH4dsConfigured;

/* Sends one link message; 1. */
uint32_t BtH_CSR_Tx_H4DS(BtHHostCtx *ctrl, uint32_t code);
/* One received link message (data after the indicator); the buffer is released. */
void BtH_CSR_Rx_H4DS(BtHHostCtx *ctrl, BLM_BUF *buf);
/* Enables low-power management with the application's hooks (CSR controllers only). */
void BtH_CSR_InitLPMMngt(int32_t (*sleepAllowedHook)(void), void (*wakeUpHook)(void));
void BtH_CSR_WakeUpBT(void);
void BtH_CSR_GoToSleepBT(void);
/* Non-zero while bytes on the UART may be noise. */
uint32_t BtH_CSR_IsPollutingUART(void);
/* One wake-up attempt (timer message, or a direct call). */
void BtHCsrWakeUpTimer(uint32_t msg, uint32_t param);
}
