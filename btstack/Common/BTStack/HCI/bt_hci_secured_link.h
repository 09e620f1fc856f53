/* Secured links: a link brought to the security its channels require (authentication, then
 * encryption under a watchdog that retries it), and the security events turned into channel
 * confirmations and pairing messages to the user management. */
#pragma once

#include <stdint.h>

#define BTK_ENCRYPTION_RETRY_MS 1000u
#define BTK_ENCRYPTION_AFTER_KEY_MS 3000u

extern "C" {
/* Brings the device's ACL link to the required level; the key requirement goes to the
 * authentication request unchanged. */
void BtK_RequestSecuredLink(const uint8_t *address, uint8_t required, uint8_t keyRequirement);
/* The result to the channels of the device's ACL link that wait for security. */
void BtK_CM_SecuredLinkResume(const uint8_t *address, uint32_t result);
/* The default security-event callback: extra is the link record for the encryption and
 * authentication results, the key type, the status or the passkey for the others. */
void BtK_BC_SecurityEvtCb(uint32_t message, const uint8_t *address, void *extra);
/* The encryption watchdog of a handle: 0x1000001 start, 0x1000002 stop, 0x1000009 expiry. */
void BtK_RequestEncryption_onTimeout(uint32_t message, uint32_t handle);
/* The numeric value of the device's Simple Pairing; 0xFFFFFFFF without link. */
uint32_t BtK_GetSspNumericValue(const uint8_t *address);
}
