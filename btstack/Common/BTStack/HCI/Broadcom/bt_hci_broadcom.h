/* The Broadcom controller driver: its init-information record (slot 1), the start-up steps
 * (UART speed, patch from memory, from an HCD file or by the legacy byte-level download,
 * device address, feature mask, SCO/PCM routing), the vendor commands and the vendor
 * command-complete handler. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_init.h"
#include "bt_hci_vendors.h"

/* Flags of the record. */
#define BTH_INITFLAG_BROADCOM_WRITE_BDADDR 0x0001u
#define BTH_INITFLAG_BROADCOM_PATCH 0x0002u
#define BTH_INITFLAG_BROADCOM_CHANGE_SPEED 0x0004u
#define BTH_INITFLAG_BROADCOM_LEGACY_DOWNLOAD 0x0100u
#define BTH_INITFLAG_BROADCOM_KEEP_RAM_ADDRESS 0x0200u
#define BTH_INITFLAG_BROADCOM_PREPATCH_SPEED 0x0400u
#define BTH_INITFLAG_BROADCOM_MASK_FEATURES 0x0800u
#define BTH_INITFLAG_BROADCOM_HCD_FILE 0x1000u

/* Where a Write_RAM patch goes unless the record keeps its own address. */
#define BTH_BROADCOM_PATCH_RAM_ADDRESS 0x85D00u
#define BTH_BROADCOM_WRITE_RAM_CHUNK 250u
#define BTH_BROADCOM_HCD_PATH_SIZE 256u

/* The driver's step while idle. */
#define BTH_BROADCOM_STEP_ENTRY 8u

/* Legacy download states. */
#define BTH_BROADCOM_LEGACY_STOPPED 0u

/* The application's description of its controller (slot 1). Step 3 may write the patch RAM
 * address and step 4 clears the patch field, so later start-ups load no patch. */
typedef struct BtHBroadcomInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const void *patch;  /* image, HCD file name under the root folder, or legacy text; null: none */
    uint32_t patchSize; /* bytes (not used for an HCD file) */
    uint16_t bdAddr[3]; /* sent unchanged in BROADCOM_WRITE_BD_DATA */
    uint32_t hostSpeed;
    uint32_t controllerSpeed;
    BtH_ResetCallback resetCallback;
    uint32_t unused[2];
    uint32_t patchRamAddress;
    uint32_t hostSpeedBeforePatch;
    uint32_t controllerSpeedBeforePatch;
    uint8_t featureMask[8]; /* bits cleared in the local supported features */
} BtHBroadcomInitInfo;

static_assert(offsetof(BtHBroadcomInitInfo, resetCallback) ==
                  offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");

/* What the HCD reader found. */
#define BTH_HCD_RECORD 0u
#define BTH_HCD_END 1u
#define BTH_HCD_SHORT 2u /* a header of one or two bytes, or parameters cut short */

extern "C" {
extern uint32_t BtHBroadcomInitStep;
extern uint32_t BtHBroadcomPatchOffset;
extern int hcdfile_fd;
extern char hcdfile_path[BTH_BROADCOM_HCD_PATH_SIZE];
extern uint32_t BtHBroadcomLegacyDLState;
extern uint32_t BtHBroadcomLegacyDLIndex;
extern uint32_t BtHBroadcomLegacyDLAckMatch;

/* The BCM2035 mini-driver (Intel HEX text), the chip maker's: not shipped here (size 0). */
extern const char BCM2035_MiniDrv[];
extern const uint32_t BCM2035_MiniDrvSize;
/* The mini-driver the legacy download sends: the built-in one unless another is given. */
void BtHBroadcomSetMiniDriver(const char *text, uint32_t size);

/* One record of an HCD file: opcode (2, little-endian), length (1), parameters. On a record
 * the parameters come in a command buffer the caller owns (null when the allocation failed,
 * which the reader reports as BTH_HCD_SHORT). */
uint32_t BtHBroadcomReadHcdRecord(int fd, uint16_t *opcode, BLM_BUF **params);

/* Starts the legacy download of that patch text: the byte hook installed, waiting for the
 * controller's "41". A download that stops moving for 5 s ends the start-up in failure. */
void BtHBroadcomStartLegacyDL(const uint8_t *text, uint32_t size);
/* The legacy download's UART byte hook. */
void BtHBroadcomHandleLegacyDLEvent(uint8_t byte);
/* Stops the legacy download: its timers cancelled, its hook removed. */
void BtHBroadcomStopLegacyDL(void);

/* Senders of the vendor commands (OGF 0x3F). Those naming a device use its ACL link. */
void BtH_Broadcom_Read_Raw_RSSI(const uint8_t *address);
void BtH_Broadcom_Set_TX_Power(const uint8_t *address, uint32_t power);
void BtH_Broadcom_IOP_Test_TX(uint8_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                              uint8_t g, uint8_t h, uint16_t i);
void BtH_Broadcom_IOP_Test_RX(uint8_t a, uint16_t b, uint8_t c, const uint8_t *address, uint8_t e,
                              uint32_t f, uint8_t g, uint8_t h, uint8_t i, uint8_t j, uint16_t k);
void BtH_Broadcom_TX_Test(const uint8_t *address, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                          uint8_t e, uint16_t f, uint8_t g);
void BtH_Broadcom_RX_Test(const uint8_t *address, uint16_t a, uint8_t b, uint8_t c, uint8_t d,
                          uint8_t e, uint16_t f);
/* Sub-commands 1, 2, 4 and 5; 1 when sent, 0 for any other. */
uint32_t BtH_Broadcom_Peek_Poke(uint8_t sub, uint8_t byte, uint32_t word1, uint32_t word2);
void BtH_Broadcom_Set_Sleep_Mode_Param(uint8_t sleepmode, uint8_t idlethresholdhost,
                                       uint8_t idlethresholdhc, uint8_t gpio0activemode,
                                       uint8_t gpio3activemode, uint8_t allowhostsleepduringsco,
                                       uint8_t combinesleepmodeandlpm,
                                       uint8_t enabletristatecontrolofuarttxline,
                                       uint8_t activeconnectionhandlingonsuspend,
                                       uint8_t resumetimeout);
void BtH_Broadcom_Read_Sleep_Mode_Param(void);
void BtH_Broadcom_SleepModeCommand(uint8_t mode);
void BtH_Broadcom_Handle_Enable_H4IBSS(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                       uint8_t f, uint8_t g);
void BtH_Broadcom_FM_RDS_Write(uint8_t reg, uint8_t length, const uint8_t *data);
void BtH_Broadcom_FM_RDS_Read(uint8_t reg, uint8_t count);
void BtH_Broadcom_Read_Collaboration_Mode(void);
void BtH_Broadcom_Write_Collaboration_Mode(uint8_t mode, uint32_t priorities, uint8_t channel,
                                           uint8_t bypassed);
void BtH_Broadcom_Set_Supported_Features(const uint8_t *features);
void BtH_Broadcom_Write_High_Priority_Connection(const uint8_t *address, uint8_t enable);
void BtH_Broadcom_WriteSCOPCMIntParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e);
void BtH_Broadcom_ReadSCOPCMIntParam(void);
void BtH_Broadcom_WritePCMDataFormatParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e);
void BtH_Broadcom_ReadPCMDataFormatParam(void);
void BtH_Broadcom_WriteI2SPCMInterfaceParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void BtH_Broadcom_WriteSCOTimeSlot(uint8_t slot);
void BtH_Broadcom_ReadSCOTimeSlot(void);
void BtH_Broadcom_EnableWBS(uint8_t enable, uint16_t codec);
void BtH_Broadcom_EnableWBSModified(uint8_t a, uint16_t b, uint16_t c);
void BtH_Broadcom_LE_SetMaxTxRxPair(uint8_t count, uint32_t value);
/* PCM routing for narrow band (0) or wide band (other). */
void BtH_Broadcom_ConfigurePCM(uint32_t wideband);
/* The previous callback. */
BtH_Broadcom_FMRDSCb BtH_Broadcom_Set_FM_RDS_Cmd_Complete_Cb(BtH_Broadcom_FMRDSCb callback);
}
