/* BR/EDR security of the ACL links: the Simple Pairing mode and capabilities, the security
 * levels a link is required to reach and has reached, their degradation when the two sides'
 * IO capabilities cannot authenticate, and the per-link pairing timer. */
#pragma once

#include <stdint.h>

/* Security levels. */
#define BL_SECURITY_NONE 0u
#define BL_SECURITY_LOW 1u
#define BL_SECURITY_MEDIUM 2u
#define BL_SECURITY_HIGH 3u
#define BL_SECURITY_BY_UL 4u
#define BL_SECURITY_DEBUG_KEY 5u
#define BL_SECURITY_NOT_SET 255u

/* Link key types (HCI values). */
#define BL_COMBINATION_KEY 0u
#define BL_LOCAL_UNIT_KEY 1u
#define BL_REMOTE_UNIT_KEY 2u
#define BL_DEBUG_COMB_KEY 3u
#define BL_UNAUTH_COMB_KEY 4u
#define BL_AUTH_COMB_KEY 5u
#define BL_CHANGED_COMB_KEY 6u

/* IO capabilities. */
#define BLT_PUM_DISPLAY_ONLY 0u
#define BLT_PUM_DISPLAY_YESNO 1u
#define BLT_PUM_KEYBOARD_ONLY 2u
#define BLT_PUM_NOINPUT_NOOUTPUT 3u
#define BTH_IOCAPA_UNKNOWN 255u

/* Pairing methods. */
#define BTH_PAIRING_NONE 0u
#define BTH_PAIRING_NUMERIC 1u
#define BTH_PAIRING_PASSKEY 2u
#define BTH_PAIRING_JUSTWORKS 3u
#define BTH_PAIRING_OOB 4u
#define BTH_PAIRING_UNKNOWN 255u

/* The controller's Simple Pairing support. */
#define BTH_SSP_UNSUPPORTED 0u
#define BTH_SSP_SUPPORTED 1u
#define BTH_SSP_UNKNOWN 255u /* its features not read yet */

/* The pairing timer's actions (and its expiry, SUP_MSG_TIMER_ONESHOT). */
#define BTH_PAIRING_START 0x01000001u
#define BTH_PAIRING_STOP 0x01000002u
#define BTH_PAIRING_TIMEOUT_MS 120000u

extern "C" {
/* Before the first start-up: 0x80 | (mode & 1); afterwards only logged. */
void BtH_SetSimplePairingMode(uint8_t mode);
/* Write Simple Pairing Mode (0x0C56); the mode is kept. */
void BtH_BC_WriteSimplePairingMode(uint8_t mode);
void BtH_BC_ReadSimplePairingMode(void);
/* 1 when the mode is on and the controller has Simple Pairing (0 while its features are empty). */
uint8_t BtH_GetSimplePairingMode(void);
/* BTH_SSP_*: unknown while the controller's features are empty. */
uint8_t BtH_GetSimplePairingControllerSupport(void);
/* 1 when both sides pair the Simple way; 0 for a null address. */
uint32_t BtH_Are21devices(const uint8_t *address);
/* Write Simple Pairing Debug Mode (0x1804); the flag is kept. */
void BtH_TC_WriteSimplePairingDebugMode(uint8_t mode);
uint8_t BtH_TC_GetSimplePairingDebugMode(void);
void BtH_AllowDegradedSecurity(uint8_t allowed);
/* Write Authentication Enable (0x0C20). */
void BtH_EnableAuth(uint8_t value);

/* The tables of the two sides' IO capabilities: pairing method, and the key type (4 or 5) the
 * first stage can give. 255 for a capability above 3. */
uint8_t BtH_PairingMethodOf(uint8_t localCapability, uint8_t peerCapability);
uint8_t BtH_AuthStage1Of(uint8_t localCapability, uint8_t peerCapability);

/* Requires the level of the device's ACL link and sends Authentication Requested (0x0411). */
void BtH_RequestAuthentication(const uint8_t *address, uint8_t level, uint8_t keyRequirement);
/* Whether the link meets required (255: its own required level); lenient admits level 0 of a
 * Simple Pairing pair for required 0. */
uint32_t BtH_IsSecLevelOKEx(const uint8_t *address, uint8_t required, uint8_t lenient);
uint32_t BtH_IsSecLevelOK(const uint8_t *address, uint8_t required);
/* The link security state (0 none, 1 authenticated, 2 encrypted); 0xFFFF without link. */
uint16_t BtH_GetSecurityLevel(const uint8_t *address);
uint32_t BtH_IsLinkEncrypted(const uint8_t *address);
/* Bytes of the ACL link; 255 without link. */
uint8_t BtH_GetRequiredSecLevelEx(const uint8_t *address);
uint8_t BtH_GetCurrentSecLevelEx(const uint8_t *address);
uint8_t BtH_GetLinkeyType(const uint8_t *address);
uint8_t BtH_GetCurrentAuthReq(const uint8_t *address);
uint8_t BtH_GetRemoteIOCapability(const uint8_t *address);
uint8_t BtH_GetRemoteOOBSupport(const uint8_t *address);
/* BTH_AUTH_UNKNOWN: no device has requirements of its own. */
uint8_t BtH_GetRequiredAuthReq(const uint8_t *address);
/* The best level the two sides' IO capabilities allow (link record); 0xFFFF for null. */
uint16_t BtH_GetBestSecLevelByIOCapa(const void *link);
/* The pairing method of the device (BTH_PAIRING_*). */
uint8_t BtH_GetPairingMode(const uint8_t *address);
/* The current level from the link's state and key type (after authentication, keys and
 * encryption changes). */
void BtH_SetCurrentSecLevelEx(uint16_t index);
/* Required level 2 and key type 4 for a link that asked more; reported as degraded. */
void BtH_DegradeSecurity(const uint8_t *address);

/* The pairing timer of a link: start, stop, or its expiry (then logged, marked invalid). */
void BtH_ConfigurePairingInProgress(uint32_t action, uint32_t index);
/* The same start or stop for a caller that holds BtH_Lock. */
void BtH_PairingTimerLocked(uint16_t index, uint32_t action);
}
