/* Steps the vendor drivers share: the controller's address taken from Read BD_ADDR, and the
 * hand-back to the generic start-up. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
/* The address of a Read BD_ADDR result into the host, logged; 0 without one (nothing kept). */
int32_t BtH_Vendor_StoreLocalAddress(const BLM_BUF *params);
/* Logs the host's address, most significant byte first. */
void BtH_Vendor_LogLocalAddress(void);
/* Generic step 2 in 10 ms; the vendor phase that says so. */
uint32_t BtH_Vendor_HandBack(void);
}
