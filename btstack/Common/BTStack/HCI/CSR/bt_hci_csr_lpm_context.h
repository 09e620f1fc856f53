/* The CSR low-power context: what the deep-sleep link needs to take the controller up again
 * after the host itself has slept, kept as one 184-byte object (class 0x21) of the object
 * store, laid out the same on every build. */
#pragma once

#include <stdint.h>

#include "bt_hci_csr.h"

#define CSR_LPM_CLASS 0x21u
#define CSR_LPM_SIZE 184u
#define CSR_LPM_AREA_OFFSET 56u
#define CSR_LPM_AREA_SIZE 128u

extern "C" {
/* The image of the current state: host context, wake-up settings and the record's audio and
 * SCO area (lock bytes zero, pointers as offsets from the area's start). */
void BtHCsrLpmContextImage(const BtHCsrInitInfo *info, uint8_t image[CSR_LPM_SIZE]);
/* Stores the image when it differs from the stored one. */
void BtHCsrSaveLpmContext(void);
/* Puts a stored context back (the record's lock is left alone): 1, or 0 without context. */
uint32_t BtHCsrRestoreLpmContext(void);
/* The host is back from its own deep sleep: restore the context and wake the controller. */
void BtH_CSR_WakeUpBTAfterDeepSleep(void);
}
