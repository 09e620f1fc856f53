/* The Infineon controller driver (8753, 8763): its init-information record (slot 3), the
 * start-up in manufacturer mode (BD data, patch, UART speed), the vendor events and the
 * vendor commands. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bt_hci_infineon_info.h"
#include "bt_hci_init.h"

#define BTH_INITFLAG_INFINEON_WRITE_BDADDR 0x00001u
#define BTH_INITFLAG_INFINEON_PATCH 0x00002u
#define BTH_INITFLAG_INFINEON_CHANGE_SPEED 0x00004u
#define BTH_INITFLAG_INFINEON_CHANGE_CLOCK 0x00008u
#define BTH_INITFLAG_INFINEON_SET_BYTE9 0x00100u
#define BTH_INITFLAG_INFINEON_STARTUP_EVENT 0x00200u
#define BTH_INITFLAG_INFINEON_DEFAULT_BDDATA 0x00400u
#define BTH_INITFLAG_INFINEON_SET_BYTE39 0x00800u
#define BTH_INITFLAG_INFINEON_SET_BYTE24 0x01000u
#define BTH_INITFLAG_INFINEON_DO_NOT_UPDATE_BDDATA 0x02000u
#define BTH_INITFLAG_INFINEON_CLEAR_BYTES19_21 0x04000u
#define BTH_INITFLAG_INFINEON_FORCE_WRITE_BDDATA 0x08000u
#define BTH_INITFLAG_INFINEON_RF_VALUE 0x10000u
#define BTH_INITFLAG_INFINEON_DISABLE_REPEATED_ATTEMPTS 0x20000u

/* Vendor events. */
#define BTH_INFINEON_EVT_STARTUP 0u
#define BTH_INFINEON_EVT_DEFAULT_BD_DATA 5u
#define BTH_INFINEON_EVT_LM_ERROR 0x0Eu
#define BTH_INFINEON_EVT_BAUDRATE_COMPLETE 18u
#define BTH_INFINEON_EVT_WRITE_BD_DATA_COMPLETE 25u

#define BTH_INFINEON_BD_DATA_BYTES 58u
#define BTH_INFINEON_DEFAULT_BD_BYTES 52u /* BD bytes 6..57 */
#define BTH_INFINEON_MEM_CHUNK 244u
#define BTH_INFINEON_PATCH_END 0xFFFFFFFFu

typedef struct BtHInfineonInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const uint32_t *patch; /* written by the driver */
    uint32_t patchSize;    /* words; written by the driver */
    uint8_t bdAddr[6];
    uint32_t hostSpeed;
    uint32_t speedCode; /* low byte: INFINEON_SET_UART_BAUDRATE */
    BtH_ResetCallback resetCallback;
    uint32_t unused[2];
    uint16_t chip; /* written by the driver */
    uint8_t bdByte9;
    uint8_t bdByte39;
    uint8_t inputFrequency[4]; /* BD bytes 10..13 */
    uint8_t uartRate;          /* BD byte 36 */
    uint8_t bdBytes28[4];      /* BD bytes 28..31 */
    uint32_t rfValue;
    uint8_t bdByte24;
    uint8_t bdByte25;
    uint8_t keepPcmMode;
} BtHInfineonInitInfo;

static_assert(offsetof(BtHInfineonInitInfo, resetCallback) ==
                  offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");
static_assert(offsetof(BtHInfineonInitInfo, chip) == offsetof(BtH_InfineonInfoHead, chip),
              "the chip sits where the HCI core reads it");

/* The application's answer to BtH_Infineon_ReadHwSw: (failed, the 9 version bytes). */
typedef void (*BtH_Infineon_ReadHwSwCb)(uint32_t failed, const uint8_t *version);

extern "C" {
/* The chip maker's patches (32-bit words) and default BD data, not shipped here (size 0,
 * zeros). */
extern const uint32_t Infineon8753PatchData[];
extern const uint32_t cInfineon8753PatchDataSize;
extern const uint32_t Infineon8753PatchData13MHz[];
extern const uint32_t cInfineon8753PatchData13MHzSize;
extern const uint32_t Infineon8753PatchDataEeprom[];
extern const uint32_t cInfineon8753PatchDataSizeEeprom;
extern const uint32_t Infineon8763PatchData[];
extern const uint32_t cInfineon8763PatchDataSize;
extern const uint8_t cInfineonDefault8753bdData[BTH_INFINEON_DEFAULT_BD_BYTES];
extern const uint8_t cInfineonDefault8753bdData13MHz[BTH_INFINEON_DEFAULT_BD_BYTES];
extern const uint8_t cInfineonDefault8763bdData[BTH_INFINEON_DEFAULT_BD_BYTES];

/* Driver state. */
extern uint32_t BtHInfineonInitStep;    /* 1 when idle */
extern uint16_t BtHInfineonPatchEnable; /* 1, or 2 once the whole patch went down */
extern uint32_t BtHInfineonConfig;      /* the Bluetooth configuration word */
extern uint8_t BtHInfineonConfigured;
extern uint8_t BtHInfineonBdData[BTH_INFINEON_BD_DATA_BYTES]; /* as last read */
extern BtH_Infineon_ReadHwSwCb BtHInfineonReadHwSw_Cb;

/* The record of slot 3; null when the slot is empty. */
BtHInfineonInitInfo *BtHInfineonRecord(void);

/* The BD data procedure on the READ_BD_DATA result: the next step, or 12 once the new block
 * was sent. */
uint32_t BtH_InfineonEDR_SaveBDData(const uint8_t *returns, uint32_t length);
/* The new block from the stored one, the record and the configuration word. */
void BtH_InfineonEDR_BuildBDData(const BtHInfineonInitInfo *info, const uint8_t *old, uint8_t *out);

/* Senders (one command each, little-endian). */
void BtH_Infineon_ReadHwSw(BtH_Infineon_ReadHwSwCb callback);
void BtH_Infineon_ManufacturerMode(uint8_t enter, uint8_t value);
void BtH_Infineon_WritePCMMode(uint16_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                               uint16_t g);
void BtH_Infineon_EnablePCMLoop(uint8_t enable);
void BtH_Infineon_TestMode(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                           uint8_t g, uint16_t h);
/* address (4), type, length, the bytes; at most 249 bytes. */
void BtH_Infineon_MemoryWrite(uint32_t address, uint8_t type, uint8_t length, const uint8_t *data);
void BtH_Infineon_SignalProcConfig(uint16_t a, uint16_t b, uint16_t c);
void BtH_Infineon_ActiveTester(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                               uint8_t g);
void BtH_Infineon_EnableLPM(uint8_t enable);
void BtH_Infineon_BurstComposerConfig(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/* The configuration word (no command); bit 3 asks for low power. */
void BtH_Infineon_SetBluetoothConfig(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                     uint8_t b5, uint8_t b6);
}
