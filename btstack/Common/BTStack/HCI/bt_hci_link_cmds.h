/* Outgoing connections, link queries and the small commands of the host's settings. */
#pragma once

#include <stdint.h>

extern "C" {
/* Create Connection (0x0405) to the device, with what the inquiry cache knows of it; nothing
 * when a link to it exists. */
void BtH_LP_ConnectReq(const uint8_t *address);
/* 1 when no inquiry, remote name request or connection set-up is under way. */
uint32_t BtH_IsNewConnAllowed(void);
/* 1 on a Marvell controller for a device whose UAP (address byte 3) is 0: the local side must
 * stay master. */
uint32_t BtH_WorkaroundMustAzurnBeMaster(const uint8_t *address);
/* 1 with two ACL links or more, one of them with the local side as slave, and automatic role
 * switch on. */
uint32_t BtH_IsRoleSwitchNeeded(void);

/* Link queries. */
uint32_t BtH_CheckConn(const uint8_t *address);
uint32_t BtH_IsPendingConnEx(const uint8_t *address, uint32_t ctrlType);
uint32_t BtH_IsPendingConn(const uint8_t *address);
uint32_t BtH_IsRemoteMaster(const uint8_t *address);
uint32_t BtH_IsPairingAlreadyInProgress(const uint8_t *address);
uint32_t BtH_Is21PairingInProgress(void);
uint32_t BtH_NoConn(void);
/* The address of record index when in use, else null. */
const uint8_t *BtH_GetBdaddr(uint16_t index);
/* LMP version, subversion and manufacturer of the device's ACL link (0xFFFF each without). */
uint16_t *BtH_GetLmpRemoteVersion(uint16_t *out, const uint8_t *address);
/* out[0] the features page, out[2..9] the 8 feature bytes; 0 without link. */
uint32_t BtH_GetRemSuppfeatures(const uint8_t *address, uint8_t *out);
/* The 16-byte link key and its reported type (17 bytes); 1 when copied. */
uint32_t BtH_GetLinkkeyinfos(const uint8_t *address, uint8_t *out);
/* Drops the device's SCO or eSCO link, then its ACL link, without waiting for the controller
 * (upper layers told, records freed); the caller does not hold the K7 mutex. 0, or 0xFFFF
 * without ACL link. */
uint16_t BtH_ForceDisconnect(const uint8_t *address);
void BtH_SetScoConnInProg(const uint8_t *address);
void BtH_SeteSCOForbidden(const uint8_t *address, uint8_t value);
void BtH_SetScoAirCodingFormat(const uint8_t *address, uint8_t format);

/* Local information. */
void BtH_GetLocalBluetoothAddr(uint8_t *out);
/* out[0] 1 with extended features, out[2..9] the 8 feature bytes; 0 for null out. */
uint32_t BtH_GetLocalSuppfeatures(uint8_t *out);
uint32_t BtH_HasLMPFeature(const uint8_t *features, uint32_t bit);

/* One-command senders; nothing without a command buffer. */
void BtH_WriteSCOFlowControl(uint8_t enable);
void BtH_readSCOFlowControl(void);
/* Write LE Host Support: LE supported by the host, simultaneous LE and BR/EDR. */
void BtH_WriteLESupport(uint8_t leSupported, uint8_t simultaneous);
void BtH_WriteLoopbackMode(uint8_t mode);
void BtH_ReadSecureConnectionsHostSupport(void);
void BtH_WriteSecureConnectionsHostSupport(uint8_t value);
void BtH_ReadAuthenticatedPayloadTimeout(uint16_t handle);
void BtH_WriteAuthenticatedPayloadTimeout(uint16_t handle, uint16_t timeout);
void BtH_ReadLocalExtendedFeatures(uint8_t page);
/* Read Local Supported Features, only on a one-shot timer's expiry (a timer callback). */
void BtH_UpdateLocalSupFeatures(uint32_t message, uint32_t param);
}
