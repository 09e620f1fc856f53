/* The HCI host record and its controller context: the one controller link of the stack. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "blm_buf.h"
#include "blm_queue.h"
#include "ozl/sup_mutex.h"

#define SUP_TIMER_INVALID (-1)
#define BTH_CMD_QUEUE_MAX 14u
#define BTH_CTRLR_TYPE_BREDR 0u

/* Main states. */
#define BTH_MAINST_IDLE 0u
#define BTH_MAINST_INIT 1u
#define BTH_MAINST_READY 2u

/* Receives every HCI event buffer (its data starts at the event code) and owns it. */
typedef void (*BtH_EventHandler)(BLM_BUF *buf);

typedef struct BtH_HC_CTX {
    uint32_t transportId; /* "Ctrl Id" */
    uint32_t type;
    sup_mutex hciMutex; /* the queue, the credits, the data-path counters, every write */
    BLM_QUEUE cmdQueue;
    int32_t retryTimerId;
    uint16_t NumCmdPkts;
    uint8_t NumPendingCommands;
    uint16_t lastOpcode;
    uint16_t aclTotalPkts;
    /* The packets at the controller: senders count them up with no HCI lock while the receive
     * thread takes the credits, so they change only through blm_count.h. */
    uint16_t aclPktsInFlight;
    uint16_t scoPktsInFlight;
    uint16_t leTotalPkts;
    uint16_t lePktLength;
    uint16_t lePktsInFlight;
    int32_t timerID; /* command timer */
    BtH_EventHandler eventHandler;
    uint16_t aclPktLength;
} BtH_HC_CTX;

/* Observers of command results, installed by the start-up and the vendor drivers. */
typedef void (*BtH_CmdCompleteHook)(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);
/* (first parameter byte, bytes after it, those bytes); (0, 0, null) for an empty event. */
typedef void (*BtH_VendorEventHook)(uint8_t first, uint32_t length, const uint8_t *rest);

typedef struct BtH_LocalVersion {
    uint8_t hciVersion;
    uint16_t hciRevision;
    uint8_t lmpVersion;
    uint16_t manufacturer;
    uint16_t lmpSubversion;
} BtH_LocalVersion;

/* One-shot callbacks of the host's own requests: (status) or (failed). */
typedef void (*BtH_StatusCb)(uint8_t status);

typedef struct BtHHostCtx {
    BtH_HC_CTX BtHHC;
    /* Set by start-up on the UART and timer threads, read by event processing. */
    std::atomic<uint32_t> mainState;
    uint16_t manufacturer;
    uint8_t hciVersion;
    uint8_t localAddress[6];
    BtH_LocalVersion localVersion;
    uint8_t supportedCommands[64];
    uint8_t localFeatures[8];
    uint8_t leFeatures[8];
    /* Page settings of name requests to devices not in the inquiry cache. */
    uint8_t pageScanRepMode;
    uint8_t pageScanMode;
    BtH_StatusCb inquiryCancelCb;
    BtH_StatusCb remNameCancelCb;
    BtH_StatusCb connAcceptTimeoutCb;
    BtH_CmdCompleteHook cmdCompleteHook;
    BtH_VendorEventHook vendorEventHook;
    BtH_CmdCompleteHook vendorCmdCompleteHook;
} BtHHostCtx;

/* The low-power record of the CSR deep-sleep code: no command leaves while the controller sleeps.
 */
typedef struct BtH_LPM_t {
    uint8_t enabled;
    uint8_t state;
    uint8_t lowPowerActive;
    int32_t (*sleepAllowedHook)(void);
    void (*wakeUpHook)(void);
} BtH_LPM_t;

extern "C" {
extern BtHHostCtx BtHHost;
extern BtH_LPM_t BtH_LPM;

/* Timers carry a 32-bit parameter: they name the controller context by its index (0). */
uint32_t BtH_CtrlIndex(const BtHHostCtx *ctrl);
/* Null for an index that names no context. */
BtHHostCtx *BtH_CtrlFromIndex(uint32_t index);

/* The controller-context fields the start-up sets before the first command: empty queue,
 * one credit, no timers; the HCI mutex is created on the first call. Registers this layer's
 * receiver with the transport (uart_bt_receiver.h). */
void BtH_InitCommandFlow(BtHHostCtx *ctrl, uint32_t transportId);
}
