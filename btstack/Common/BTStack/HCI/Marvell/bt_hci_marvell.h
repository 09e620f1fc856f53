/* The Marvell controller driver: its init-information record (slot 4), the start-up
 * (calibration, address, coexistence, firmware revision, speed, PCM), the command-complete
 * handler and the vendor commands. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bt_hci_init.h"

#define BTH_INITFLAG_MARVELL_WRITE_BDADDR 0x0001u
#define BTH_INITFLAG_MARVELL_CALIBRATION 0x0002u
#define BTH_INITFLAG_MARVELL_CHANGE_SPEED 0x0004u
#define BTH_INITFLAG_MARVELL_PCM 0x0010u
#define BTH_INITFLAG_MARVELL_COEX_CALLBACK 0x0100u
#define BTH_INITFLAG_MARVELL_COEX_REGISTER 0x0200u
#define BTH_INITFLAG_MARVELL_COEX_COMMAND 0x0400u
#define BTH_INITFLAG_MARVELL_BCA_MODE 0x0800u
#define BTH_INITFLAG_MARVELL_BCA_CONTROL 0x1000u
#define BTH_INITFLAG_MARVELL_BCA_ANTENNA 0x2000u
#define BTH_INITFLAG_MARVELL_BCA_TABLE 0x4000u

#define BTH_MARVELL_CALIBRATION_BYTES 176u
#define BTH_MARVELL_FW_REVISION_BYTES 64u
#define BTH_MARVELL_SLOTS 4u

typedef struct BtHMarvellInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const void *unused0;
    uint32_t unused1;
    uint16_t bdAddr[3]; /* the six address bytes, least significant first */
    uint32_t hostSpeed;
    uint32_t controllerSpeed; /* MARVELL_UART_BAUD */
    BtH_ResetCallback resetCallback;
    uint32_t unused2[2];
    char calibrationFile[72];
    uint8_t pcmSettings;
    uint8_t scoDataPath;
    uint8_t coexA, coexB;
    uint16_t coexC, coexD, coexE, coexF, coexG;
    uint8_t coexH, coexI;
    uint32_t bcaMode;
    uint32_t bcaControl;
    uint32_t bcaAntenna;
    uint32_t bcaTable[8];
    void (*coexCallback)(void);
} BtHMarvellInitInfo;

static_assert(offsetof(BtHMarvellInitInfo, resetCallback) ==
                  offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");

/* A PCM slot request's answer. */
typedef void (*BtH_Marvell_SlotCb)(uint32_t result);

extern "C" {
extern uint32_t BtHMarvellInitStep;

/* The record of slot 4; null when the slot is empty. */
BtHMarvellInitInfo *BtHMarvellRecord(void);

/* The calibration text: units of two hex digits and a separator, from byte 4 of the parameter
 * (00 01 02 AC first); the rest stays 0. */
void BtH_Marvell_ParseCalibration(const char *text, size_t length, uint8_t *out);
/* The firmware revision text from the READ_FWREV result. */
void BtH_Marvell_ProcessFwRevision(const uint8_t *r, uint32_t n);

void BtH_Marvell_TestMode(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                          uint16_t g, uint8_t h);
void BtH_Marvell_WritePCMSettings(uint8_t value);
void BtH_Marvell_CfgWolfsonCodec(const uint8_t *settings);
void BtH_Marvell_SetSCODataPath(uint8_t path);
void BtH_Marvell_WritePCMSyncSettings(uint8_t a, uint16_t b);
void BtH_Marvell_WritePCMLinkSettings(uint16_t value);
void BtH_Marvell_SetCoexParams(uint8_t a, uint8_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f,
                               uint16_t g, uint8_t h, uint8_t i);
void BtH_Marvell_GetCalibrationParams(void);
/* 1 when the calibration went out, 0 when not. */
uint32_t BtH_Marvell_SetCalibrationParams(const char *file);
void BtH_Marvell_WriteRegister(uint32_t address, uint32_t value);
void BtH_Marvell_WriteRegister16(uint32_t address, uint16_t value);
void BtH_Marvell_ReadRegister(uint32_t address, uint8_t count);
/* total bytes from address in reads of at most chunk bytes; total 0 continues. */
void BtH_Marvell_ReadBulkRegister(uint32_t address, uint8_t chunk, uint32_t total);
void BtH_Marvell_ReadBulkRegister_Continue(void);
void BtH_Marvell_ReadFirmwareRevision(void);
const char *BtH_Marvell_GetFirmwareRevision(void);
/* 1 when the request went out, 0 when refused. */
uint32_t BtH_Marvell_ConnectSlot(uint8_t slot, uint32_t unused, BtH_Marvell_SlotCb callback);
uint32_t BtH_Marvell_DisconnectSlot(BtH_Marvell_SlotCb callback);
void BtH_Marvell_AssociateSlot(void);
void BtH_Marvell_DissociateSlot(void);
}
