/* What the local device shows to inquiring devices: its class of device, its local name and
 * its extended inquiry response. */
#pragma once

#include <stdint.h>

#define BTH_LOCAL_NAME_LENGTH 248u
#define BTH_PL_EXTENDED_INQUIRY_DATA 240u

extern "C" {
/* Write Class of Device (0x0C24) with the host's class. */
void BtH_WriteClassOfDevice(void);
/* Write Local Name (0x0C13): the first min(length, 248) bytes, zero-filled. */
void BtH_SetLocalName(const char *name, uint32_t length);
/* Write Extended Inquiry Response (0x0C52): the FEC byte and the name as complete local name;
 * queued older copies are dropped. */
void BtH_BC_WriteExtendedInquiryResponse(uint8_t fec, const char *name, uint32_t length);
/* The response with the friendly name, when the controller announces it (feature byte 6 bit 0). */
void BtH_WriteExtendedInquiryResponse(void);
}
