/* Calls of the connection manager into Parts built later (the user manager). */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"

extern "C" {
/* The user's mask of protocols that forbid sniff mode; null when the user is not loaded. */
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
}
