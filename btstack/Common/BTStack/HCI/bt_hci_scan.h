/* Scan modes and paging: the commands the start-up sends. */
#pragma once

#include <stdint.h>

#define BTH_PAGE_GUARD_DEFAULT_MS 7000u

extern "C" {
/* Write Scan Enable (0x0C1A). */
void BtH_WriteScanEnable(uint8_t value);
/* Write Page Timeout (0x0C18) in slots; the remote-name guard time follows it. */
void BtH_SetPageTO(uint16_t slots);
/* Page timeout x 0.625 ms + 500 ms. */
uint64_t BtH_GetPageGuardTime(void);
/* Write Inquiry Mode (0x0C45). */
void BtH_BC_WriteInquiryMode(uint8_t mode);
}
