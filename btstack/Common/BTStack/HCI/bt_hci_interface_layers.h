/* Calls of the connection manager into Parts built later (outgoing connections and link
 * queries, audio links, the user manager). */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"
#include "bt_hci_link_settings.h"

extern "C" {
/* 1 when no inquiry, remote name request or connection set-up is under way. */
uint32_t BtH_IsNewConnAllowed(void);
/* 1 while a link to the address is being set up. */
uint32_t BtH_IsPendingConn(const uint8_t *address);
void BtH_LP_ConnectReq(const uint8_t *address);
/* 1 when an ACL link to the address exists. */
uint32_t BtH_CheckConn(const uint8_t *address);
/* The next synchronous link of the address is being set up; eSCO forbidden (1) or not. */
void BtH_SetScoConnInProg(const uint8_t *address);
void BtH_SeteSCOForbidden(const uint8_t *address, uint8_t value);
/* Opens / closes the address's audio link. */
void BtH_Add_Audio_Link(const uint8_t *address);
void BtH_Remove_Audio_Link(const uint8_t *address);
/* The user's mask of protocols that forbid sniff mode; null when the user is not loaded. */
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
}
