/* The TI controller driver: its init-information record (slot 5), the start-up (system status,
 * init scripts, address, speed, codec, DDIP), the script player and the radio tester commands. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bt_hci_init.h"

#define BTH_INITFLAG_TI_WRITE_BDADDR 0x1u
#define BTH_INITFLAG_TI_CHANGE_SPEED 0x4u

#define BTH_TI_CHIP_UNKNOWN 0xFFu
#define BTH_TI_CHIP_WL8 8u
/* The highest speed a WL8 chip takes before its init script. */
#define BTH_TI_WL8_SPEED_CAP 921600u

/* Init script types. */
#define BTH_TI_SCRIPT_WL127 1u
#define BTH_TI_SCRIPT_WBS 2u
#define BTH_TI_SCRIPT_WL127_BLE 3u
#define BTH_TI_SCRIPT_WL18 4u

typedef struct BtHTIInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const void *unused0;
    uint32_t unused1;
    uint16_t bdAddr[3]; /* the six address bytes, least significant first */
    uint32_t speed;
    uint32_t unused2;
    BtH_ResetCallback resetCallback;
    uint32_t unused3[2];
    uint8_t chip; /* written by the driver */
} BtHTIInitInfo;

static_assert(offsetof(BtHTIInitInfo, resetCallback) == offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");

extern "C" {
/* The chip maker's init scripts (records of opcode (2), length (1), parameters), supplied with
 * the product's TI support: none here (null, size 0). */
extern const uint8_t *WL127SP212InitPatchData;
extern uint32_t WL127SP212InitPatchDataSize;
extern const uint8_t *WL127SP212BLEInitPatchData;
extern uint32_t WL127SP212BLEInitPatchDataSize;
extern const uint8_t *WL18SP39InitPatchData;
extern uint32_t WL18SP39InitPatchDataSize;

extern uint32_t BtHTIInitStep;

/* The record of slot 5; null when the slot is empty. */
BtHTIInitInfo *BtHTIRecord(void);

/* One record of the script per call: 0 while records remain, 1 once it has been played. */
uint32_t BtH_TI_LoadInitScript(uint32_t type);
/* The same; *sent tells whether a command went out. */
uint32_t BtH_TI_PlayInitScript(uint32_t type, int32_t *sent);

/* Back to idle, at offset 0. */
void BtH_TI_StopInitScript(void);

/* The radio tester's 16-bit frequency value of a channel (WL8 chips). */
uint16_t BtH_TI_ChannelFrequency(uint8_t channel);

void BtH_TI_DDIP_Configure(void);
void BtH_TI_DRPb_Tester_Packet_TX_RX(uint8_t mode, uint8_t tx, uint8_t rx, uint8_t type,
                                     uint8_t pattern, uint16_t length, uint8_t power,
                                     uint8_t whitening, uint16_t prbs);
void BtH_TI_DRPb_Tester_Con_TX(uint8_t a, uint8_t b, uint8_t channel, uint8_t power, uint32_t c,
                               uint32_t d);
void BtH_TI_DRPb_Tester_Con_RX(uint8_t channel, uint8_t b);
/* address: the six bytes least significant first; sent most significant first. */
void BtH_TI_DRPb_BER_Meter_Start(uint8_t a, const uint8_t *address, uint8_t b, uint8_t c,
                                 uint16_t d, uint16_t e, uint16_t f, uint8_t g);
void BtH_TI_DRP_Read_BER_Meter_Result(void);
void BtH_TI_PCM_Loopback_enable(uint8_t enable);
void BtH_TI_UART_Loopback_enable(void);
/* TI_WRITE_HARDWARE_REGISTER: register address (4), value (2). */
void BtH_TI_WriteHardwareRegister(uint32_t address, uint16_t value);
}
