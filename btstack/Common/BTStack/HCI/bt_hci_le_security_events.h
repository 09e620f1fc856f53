/* What HCI tells the LE host's Security Manager: the identity resolving key read or made at
 * start-up and the making of the local resolvable private address from it, and the LE links'
 * key requests and encryption changes. The Security Manager registers the record at its
 * start; the link events are told under the stack's global lock. Before, the idle record keeps
 * no key, makes no address (the caller's stays as it was) and drops the events. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_le_address.h"

extern "C" {
typedef struct BTH_LE_SECURITY_EVENTS {
    /* The local identity resolving key (16 bytes). */
    void (*setIrk)(const uint8_t *irk);
    /* Makes the resolvable private address from the key and 3 random bytes, most significant
     * first (their top bits forced to 01 in the caller's array). */
    void (*computeRpa)(BLE_GAP_ADDRESS *out, uint8_t *prand);
    /* An LE Long Term Key Request event from its code on, for the link at that index. */
    void (*ltkRequested)(uint16_t index, BLM_BUF *event);
    /* Encryption Change on the LE link at that index. */
    void (*encryptionChanged)(uint16_t index, uint32_t enabled, uint32_t status);
    /* Encryption Key Refresh Complete on the LE link at that index. */
    void (*keyRefreshed)(uint16_t index);
} BTH_LE_SECURITY_EVENTS;

/* NULL removes. */
void BtH_RegisterLESecurityEvents(const BTH_LE_SECURITY_EVENTS *events);
/* In force; BtH_IdleLESecurityEvents when none is. */
const BTH_LE_SECURITY_EVENTS *BtH_LESecurityEvents(void);
extern const BTH_LE_SECURITY_EVENTS BtH_IdleLESecurityEvents;
}
