/* The Ericsson / ST-Ericsson controller driver: its init-information record (slot 0), the
 * start-up steps (patch files, address store, register, UART speed, Read BD_ADDR) and two
 * vendor commands. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bt_hci_init.h"

#define BTH_INITFLAG_ERICSSON_WRITE_BDADDR 0x0001u
#define BTH_INITFLAG_ERICSSON_PATCH 0x0002u
#define BTH_INITFLAG_ERICSSON_CHANGE_SPEED 0x0004u
#define BTH_INITFLAG_ERICSSON_USER_BAUD_RATE 0x0100u
#define BTH_INITFLAG_ERICSSON_WRITE_REGISTER 0x0200u

/* Patch bytes in one file block (after its counter byte). */
#define BTH_ERICSSON_BLOCK_BYTES 254u

typedef struct BtHEricssonInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const uint8_t *patch;
    uint32_t patchSize;
    uint16_t bdAddr[3]; /* the six address bytes, least significant first */
    uint32_t hostSpeed;
    uint32_t controllerSpeed; /* low 16 bits: ERICSSON_SET_UART_BAUD_RATE */
    BtH_ResetCallback resetCallback;
    const uint8_t *secondPatch;
    uint32_t secondPatchSize;
    uint16_t userSpeed[5]; /* ST_ERICSSON_SET_UART_BAUD_RATE_USER: three words, two bytes */
} BtHEricssonInitInfo;

static_assert(offsetof(BtHEricssonInitInfo, resetCallback) ==
                  offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");

extern "C" {
/* The register write's values: one entry, whose low byte is sent. */
extern const uint16_t BtH_STMicroRegisterValues[1];
/* The current start-up step (0 when idle). */
extern uint32_t BtHEricssonInitStep;

/* ERICSSON_SET_SCO_DATA_PATH (0xFC1D) with the path's low byte. */
void BtH_Ericsson_Set_Sco_Data_Path(uint32_t path);
/* ERICSSON_SET_FEATURE_BIT (0xFC47) (byte, bit, set), and the host's copy of the local
 * features follows; byte and bit must be below 8. */
void BtH_Ericsson_Set_FeatureBit(uint8_t byte, uint8_t bit, uint8_t set);
}
