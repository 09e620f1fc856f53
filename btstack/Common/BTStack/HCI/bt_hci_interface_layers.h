/* Calls of the connection manager into Parts built later (outgoing connections and link
 * queries, link policy and power modes, the encryption watchdog, the user manager). */
#pragma once

#include <stdint.h>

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
/* The encryption watchdog of a link (0x1000002: stop). */
void BtK_RequestEncryption_onTimeout(uint32_t message, uint32_t handle);
/* The user's mask of protocols that forbid sniff mode; null when the user is not loaded. */
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
}
