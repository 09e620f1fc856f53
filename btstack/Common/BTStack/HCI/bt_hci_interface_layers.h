/* Calls of the connection manager into Parts built later (audio links, the user
 * manager). */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"

extern "C" {
/* Opens / closes the address's audio link. */
void BtH_Add_Audio_Link(const uint8_t *address);
void BtH_Remove_Audio_Link(const uint8_t *address);
/* The user's mask of protocols that forbid sniff mode; null when the user is not loaded. */
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
}
