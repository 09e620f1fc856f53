/* The HCI side of pairing: the answers to the controller's link-key, PIN, IO-capability,
 * confirmation, passkey and out-of-band requests, the stored keys, and encryption. */
#pragma once

#include <stdint.h>

#include "bt_hci_cmd_results.h"

#define BTH_PIN_MAX 16u
#define BTH_LINK_KEY_REFRESH_MS 1000u

/* The IO Capability Response's values for the device: (address, capability, OOB, requirements). */
typedef void (*BtH_IOCapabilityCb)(const uint8_t *address, uint8_t capability, uint8_t oob,
                                   uint8_t authReq);

/* The Simple Pairing authentication requirements as HCI carries them: man-in-the-middle
 * protection, and the bonding asked for. */
#define BTH_AUTH_NO_BONDING 0x00u
#define BTH_AUTH_MITM_NO_BONDING 0x01u
#define BTH_AUTH_DEDICATED_BONDING 0x02u
#define BTH_AUTH_MITM_DEDICATED_BONDING 0x03u
#define BTH_AUTH_GENERAL_BONDING 0x04u
#define BTH_AUTH_MITM_GENERAL_BONDING 0x05u
#define BTH_AUTH_UNKNOWN 0xFFu /* a peer's not received */

extern "C" {
/* The out-of-band values received for one peer. */
extern BtH_OOBData BtHRemoteOOB;

/* Reply (0x040B) or negative reply (0x040C) to a Link Key Request: a stored key of a type the
 * link's required type and the debug mode refuse gets the negative reply. */
void BtH_LinkKey_Reply(const uint8_t *address, uint8_t keyPresent, const uint8_t *key,
                       uint8_t storedType);
/* PIN Code Request Reply (0x040D); without a PIN the build's default PIN. */
void BtH_PinCodeReply(const uint8_t *address, const uint8_t *pin, uint8_t length);
void BtH_PinCodeNegReply(const uint8_t *address);
/* IO Capability Request Reply (0x042B) with the authentication requirements the link's and the
 * services' levels call for. */
void BtH_LC_IOCapabilityReqReply(const uint8_t *address, uint8_t oobPresent,
                                 uint8_t localCapability);
void BtH_LC_IOCapabilityReqNegReply(const uint8_t *address);
void BtH_IOCapabilityReceived_DefaultCb(const uint8_t *address, uint8_t capability, uint8_t oob,
                                        uint8_t authReq);
void BtH_LC_UserConfirmation_ReqReply(const uint8_t *address, uint8_t accept);
void BtH_LC_UserPasskey_ReqReply(const uint8_t *address, uint32_t passkey);
void BtH_LC_UserPasskey_ReqNegReply(const uint8_t *address);

/* Out-of-band values: 1 when kept (address and hash needed). */
uint32_t BtH_SetRemoteOOBData(const uint8_t *address, const uint8_t *randomizer,
                              const uint8_t *hash);
void BtH_ResetRemoteOOBData(const uint8_t *address);
uint8_t BtH_HaveRecvOOBData(const uint8_t *address);
BtH_OOBData *BtH_GetLocalOOBData(void);
void BtH_BC_ReadLocal_OOB_Data(void);
/* Remote OOB Data Request Reply (0x0430) when values are kept for the address, else 0x0433. */
void BtH_LC_RemoteOOB_ReqReply(const uint8_t *address, uint8_t haveData);

/* Stored keys of the controller. */
void BtH_Read_Stored_LinkKey(const uint8_t *address);
void BtH_Read_Store_LinkKey(const uint8_t *address);
/* With an address (remembered as the last link-key device), else every key. */
void BtH_DeleteLinkKey(const uint8_t *address);
const uint8_t *BtH_GetLastLKinfobdaddr(void);
void BtH_SetLastLKinfobdaddr(const uint8_t *address);
void BtH_Change_Connection_LinkKey(const uint8_t *address);

/* Set Connection Encryption (0x0413), never while the link pairs; the pairing timer runs. */
void BtH_SetEncryption(const uint8_t *address, uint8_t on);
void BtH_SetEncryptionHnd(uint16_t handle, uint8_t on);
/* Refresh Encryption Key (0x0C53); the link's refresh is pending. */
void BtH_RefreshEncryptionKey(uint16_t handle);
/* The link-key refresh timer of a handle: armed for 1000 ms, cancelled, its expiry. */
void BtH_ArmLinkKeyRefresh(uint16_t handle);
void BtH_CancelLinkKeyRefresh(uint16_t handle);
void BtH_LinkKeyRefreshTimerCb(uint32_t message, uint32_t handle);
/* "BDAddr: " and the address, most significant byte first (level 3). */
void BtH_LogBdAddr(const uint8_t *address);
/* The log name of an IO capability (0 to 3). */
const char *BtH_IoCapabilityName(uint8_t capability);
/* Who gets the IO Capability Response's values (BtH_IOCapabilityReceived_DefaultCb at load). */
void BtH_SetIOCapabilityCb(BtH_IOCapabilityCb cb);
}
