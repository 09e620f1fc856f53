/* One readable line per received HCI event on "BT_HCI" (level 3): event, command and error
 * names, per controller vendor where they differ. */
#pragma once

#include <stdint.h>

#define BTH_LOG_COLOR 0xC8FFFFu

extern "C" {
/* (event code, controller index, number of values, values...): 32-bit values of which the low
 * 16 bits are used. Nothing is formatted below level 3. */
void BtH_Log_Evt(uint8_t code, uint32_t ctrlIndex, uint32_t count, ...);

/* The names the line is made of. */
const char *BtH_EventName(uint8_t code);
/* Null for status 0; "UNKNOWN_ERROR" above 0x3E. */
const char *BtH_ErrorName(uint8_t status);
/* A standard or the running vendor's name; null when the opcode has none. */
const char *BtH_CommandName(uint16_t opcode, uint16_t manufacturer);
const char *BtH_LinkTypeName(uint32_t linkType);
const char *BtH_ManufacturerName(uint16_t manufacturer);
}
