/* The controller start-up: the state machine from power-up to a usable controller, its timer,
 * the vendor driver chosen by the manufacturer, the generic configuration steps, the six
 * init-information slots the application fills, and the reactions to a lost link. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_host.h"

/* Events of BtH_Init. */
#define BTH_INITEVT_START 0u
#define BTH_INITEVT_STEP 1u
#define BTH_INITEVT_NONE 2u
#define BTH_INITEVT_TIMER 3u
#define BTH_INITEVT_ABORT 4u

/* Vendor phases: what the next step means. */
#define BTH_INITPHASE_RESET 1u
#define BTH_INITPHASE_VERSION 2u
#define BTH_INITPHASE_VENDOR 3u
#define BTH_INITPHASE_GENERIC 4u

/* Step and main state written together (step in the low byte). */
#define BTH_STAGE_IDLE 0x0000u
#define BTH_STAGE_INIT 0x0100u
#define BTH_STAGE_GENERIC 0x0102u
#define BTH_STAGE_READY 0x0200u

/* Init-information slots, one per vendor. */
#define BTH_INITINFO_ERICSSON 0u
#define BTH_INITINFO_BROADCOM 1u
#define BTH_INITINFO_CSR 2u
#define BTH_INITINFO_INFINEON 3u
#define BTH_INITINFO_MARVELL 4u
#define BTH_INITINFO_TI 5u
#define BTH_INITINFO_SLOTS 6u

/* The UART speed code the start-up holds before its first retry. */
#define BTH_SPEED_UNSET 0xFFFFu

#define BTH_MANUFACTURER_CSR 10u
#define BTH_MANUFACTURER_BROADCOM 15u
#define BTH_MANUFACTURER_TI 13u

/* Hard reset of the controller; the extra milliseconds to wait before the first HCI Reset. */
typedef uint32_t (*BtH_ResetCallback)(void);

/* What every vendor record starts with: the power-up speed, then fields of the driver; the
 * reset callback comes next (the ninth 32-bit word on the board). */
typedef struct BtH_InitInfoHead {
    uint32_t initialSpeed;
    uint32_t flags;
    const void *driverData;
    uint32_t driverSize;
    uint16_t driverHalfWords[3];
    uint32_t driverWords[2];
    BtH_ResetCallback resetCallback;
} BtH_InitInfoHead;

/* The vendor driver interface: (event, opcode, status, params) -> the next vendor phase. */
typedef uint32_t (*BtH_VendorInit)(uint32_t event, uint16_t opcode, uint8_t status,
                                   BLM_BUF *params);

/* What the start-up keeps of the controller beside the host record. */
typedef struct BtH_StartUpHost {
    uint8_t step; /* the generic step; the busy state after start-up */
    uint16_t scoPktLength;
    uint16_t scoTotalPkts;
    uint16_t llpMaxPktSize;
    uint8_t maxAclRetries;
    uint8_t simplePairingWanted; /* bit 7: set by the application before start */
    uint8_t degradedSecurityAllowed;
    uint8_t simplePairingDebug;
    uint8_t scanEnable;
    uint8_t pageScanRepetitionMode;
    uint8_t pageScanMode;
} BtH_StartUpHost;

extern "C" {
extern BtH_StartUpHost BtHStartUp;
extern void *BtH_InitInfo[BTH_INITINFO_SLOTS];

/* The state machine; start: status is the boot mode (0 normal, 2 wake-up, other plain). */
void BtH_Init(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
/* Start-up timer (one-shot expiry while starting runs event 3). */
void BtH_TCb_HCI(uint32_t message, uint32_t param);
/* The drivers' short ticks: a step now. */
void BtH_Init_Timer(uint32_t message, uint32_t param);
/* Abandons the start-up and reports the failure. */
void BtH_InitError(void);
/* The transport lost the stream. */
void BtH_HandleUartError(BtHHostCtx *ctrl);
/* The command timer's expiry (parameter: the controller's index). */
void BtH_TCb_StockError(uint32_t message, uint32_t ctrlIndex);

/* Step and main state together. */
void BtH_SetInitStage(uint16_t stage);
uint16_t BtH_GetInitStage(void);

void BtH_SetInitInfo(uint32_t slot, void *record);
/* The first filled slot in order 0 to 5; null when none. */
void *BtH_GetInitInfo(void);
uint32_t BtH_GetModuleStartUpEvent(void);
void BtH_SetModuleStartUpEvent(uint32_t code);
BtH_LocalVersion *BtH_GetLocalVersionInfos(void);
void BtH_SetPageScanConfig(uint8_t repetitionMode, uint8_t mode);
uint8_t BtH_GetMaxACLRetries(void);
void BtH_SetMaxACLRetries(uint8_t retries);
uint16_t BtH_GetBtLLPMaxPktSize(void);
/* The stack's buffer pools, made on the first call. */
void BtH_Pool_Init(void);
uint32_t BtH_PoolBuf_Alloc_cb(uint32_t arg);

/* The controller context's mutex that carries a link (null link: null). */
sup_mutex *BtH_GetHCIMutex(BtHConnRec *link);
void BtH_LockHCIMutex(BtHConnRec *link);
void BtH_UnlockHCIMutex(BtHConnRec *link);

/* Low-power hooks: nothing to do in this stack. */
void BtH_LPMInit(void);
void BtH_LPMMonitorWKUPEvent(void);
void BtH_LPMAllowBtModToSleep(void);
void BtH_LPMAwakeBtMod(void);
uint32_t BtH_LPMAwakeBtModAfterDeepSleep(void);
}

extern "C" {
/* A one-shot timer; a refusal is logged on "BT_TIMER" with where it was asked for. 1 when armed. */
int32_t BtH_ArmTimer(void (*callback)(uint32_t, uint32_t), uint64_t delay_ms, const char *file,
                     int line, const char *function);
/* Cancels every armed start-up timer. */
void BtH_CancelStartUpTimer(void);
}

#define BTH_ARM_TIMER(callback, delay_ms)                                                          \
    BtH_ArmTimer((callback), (delay_ms), __FILE_NAME__, __LINE__, __func__)
