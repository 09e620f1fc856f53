/* Stack queries that need the controller: inquiry, start of a discovered user, remote name,
 * local name, piconet clock and clock offset. The calling thread posts to BAPI and waits for
 * the result callback's bit; never called from the stack task. */
#pragma once

#include <stdint.h>

/* Bits of the query event flag. */
#define BLT_API_EVT_INQUIRY_DONE 0x01u
#define BLT_API_EVT_NAME_OK 0x04u
#define BLT_API_EVT_NAME_FAILED 0x08u
#define BLT_API_EVT_LOCAL_NAME 0x0Fu
#define BLT_API_EVT_CLOCK_OK 0x10u
#define BLT_API_EVT_CLOCK_FAILED 0x20u
#define BLT_API_EVT_OFFSET_OK 0x40u
#define BLT_API_EVT_OFFSET_FAILED 0x80u
#define BLT_API_EVT_USER_STARTED 0x100u

/* The general inquiry access code's low bits. */
#define BLT_API_GIAC_LOW 0x8B33u

extern "C" {
/* The number of devices found (each once), at most maximum. */
int32_t BLT_API_BluetoothDiscoveryEx(uint8_t *addresses, uint32_t *words, int32_t maximum,
                                     uint16_t inquiryLength, uint16_t accessCodeLow);
int32_t BLT_API_BluetoothDiscovery(uint8_t *addresses, uint32_t *words, int32_t maximum,
                                   uint16_t inquiryLength);
void BLT_API_StartNewUser(const uint8_t *address, uint32_t classOfDevice, const char *name);
/* 1 when the name was received (cut to size - 1 bytes, no broken UTF-8 at its end). */
uint32_t BLT_API_GetRemoteBluetoothName(const uint8_t *address, char *name, uint32_t size);
void BLT_API_SetLocalBluetoothName(const char *name);
/* The clock, or -1. */
int64_t BLT_API_ReadClock(const uint8_t *argument, uint16_t *accuracy);
/* The offset, or 0xFFFF. */
uint16_t BLT_API_ReadClockOffset(const uint8_t *address);
void BLT_API_GetLocalBluetoothAddr(uint8_t *address);
/* 0 answered, 1 null argument, 6 the peer's LMP features are not known yet. */
uint32_t BLT_API_IsSSPSupported(const uint8_t *address, uint8_t *supported);

/* HCI pass-through: 1 when the opcode is in the table. Arguments after first by the row: a
 * (pointer-sized or 16-bit), then 16-bit values. */
uint32_t BLM_API_CallSpecificHCIFunction(uint16_t opcode, uintptr_t first, ...);
}
