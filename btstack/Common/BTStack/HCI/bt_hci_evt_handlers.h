/* The dispatcher's handlers, one per event code, each given the checked event buffer (data
 * at the event code, at least the code's minimum parameter length present). */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
/* Connections. */
void BtH_Evt_ConnectionComplete(BLM_BUF *buf);
void BtH_Evt_ConnectionRequest(BLM_BUF *buf);
void BtH_Evt_DisconnectionComplete(BLM_BUF *buf);
void BtH_Evt_SyncConnectionComplete(BLM_BUF *buf);

/* Links and modes. */
void BtH_Evt_RemoteFeatures(BLM_BUF *buf);
void BtH_Evt_RemoteVersion(BLM_BUF *buf);
void BtH_Evt_RemoteExtFeatures(BLM_BUF *buf);
void BtH_Evt_RoleChange(BLM_BUF *buf);
void BtH_Evt_ModeChange(BLM_BUF *buf);
void BtH_Evt_MaxSlotsChange(BLM_BUF *buf);
void BtH_Evt_ClockOffset(BLM_BUF *buf);
void BtH_Evt_FlushOccurred(BLM_BUF *buf);
void BtH_Evt_QosSetup(BLM_BUF *buf);
void BtH_Evt_FlowSpecification(BLM_BUF *buf);
void BtH_Evt_PacketTypeChanged(BLM_BUF *buf);
void BtH_Evt_SupervisionTimeout(BLM_BUF *buf);
/* Inquiry and names. */
void BtH_Evt_InquiryComplete(BLM_BUF *buf);
void BtH_Evt_InquiryResult(BLM_BUF *buf);
void BtH_Evt_ExtendedInquiryResult(BLM_BUF *buf);
void BtH_Evt_RemoteNameComplete(BLM_BUF *buf);
void BtH_Evt_RemoteHostFeatures(BLM_BUF *buf);

/* Security and pairing. */
void BtH_Evt_AuthenticationComplete(BLM_BUF *buf);
void BtH_Evt_EncryptionChange(BLM_BUF *buf);
void BtH_Evt_PinCodeRequest(BLM_BUF *buf);
void BtH_Evt_LinkKeyRequest(BLM_BUF *buf);
void BtH_Evt_LinkKeyNotification(BLM_BUF *buf);
void BtH_Evt_EncryptionKeyRefresh(BLM_BUF *buf);
void BtH_Evt_IOCapabilityRequest(BLM_BUF *buf);
void BtH_Evt_IOCapabilityResponse(BLM_BUF *buf);
void BtH_Evt_UserConfirmationRequest(BLM_BUF *buf);
void BtH_Evt_UserPasskeyRequest(BLM_BUF *buf);
void BtH_Evt_RemoteOOBDataRequest(BLM_BUF *buf);
void BtH_Evt_SimplePairingComplete(BLM_BUF *buf);
void BtH_Evt_UserPasskeyNotification(BLM_BUF *buf);

/* Events only logged. */
void BtH_Evt_LogOnly(BLM_BUF *buf);

/* The ACL packet types both sides allow, from the 8 local and 8 remote feature bytes. */
uint16_t BtH_AclPacketTypes(const uint8_t *local, const uint8_t *remote);
}
