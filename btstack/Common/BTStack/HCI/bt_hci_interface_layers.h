/* Calls of the connection manager into Parts built later (outgoing connections and link
 * queries, link policy, power modes and roles, audio links, the user manager). */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"

extern "C" {
/* 1 when no inquiry, remote name request or connection set-up is under way. */
uint32_t BtH_IsNewConnAllowed(void);
/* 1 while a link to the address is being set up. */
uint32_t BtH_IsPendingConn(const uint8_t *address);
void BtH_LP_ConnectReq(const uint8_t *address);
/* Power mode of the ACL link (0xFFFF without link); 1 while a mode change is under way. */
uint16_t BtH_Check_ConnMode(const uint8_t *address);
uint8_t BtH_Read_ModeunderChange(const uint8_t *address);
void BtH_EnableSniffModeInLinkPolicy(uint16_t index);
void BtH_DisableSniffModeInLinkPolicy(uint16_t index);
/* 1 when an ACL link to the address exists. */
uint32_t BtH_CheckConn(const uint8_t *address);
/* The next synchronous link of the address is being set up; eSCO forbidden (1) or not. */
void BtH_SetScoConnInProg(const uint8_t *address);
void BtH_SeteSCOForbidden(const uint8_t *address, uint8_t value);
/* Opens / closes the address's audio link. */
void BtH_Add_Audio_Link(const uint8_t *address);
void BtH_Remove_Audio_Link(const uint8_t *address);
/* Role switch of the address's ACL link (role 0: master), the role-switch bit of a link's
 * policy, role discovery and the remote features of a link. */
void BtH_RoleSwitch(BtH_RoleSwitchCb cb, const uint8_t *address, uint32_t role);
void BtH_EnableRoleSwitchInLinkPolicy(uint16_t index);
void BtH_DisableRoleSwitchInLinkPolicy(uint16_t index);
void BtH_RoleDiscovery(BtH_RoleDiscoveryCb cb, uint16_t index);
void BtH_Read_RemoteSupportedFeatures(uint16_t index);
void BtH_Read_RemoteExtendedFeatures(uint16_t index, uint8_t page);
/* The user's mask of protocols that forbid sniff mode; null when the user is not loaded. */
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
}
