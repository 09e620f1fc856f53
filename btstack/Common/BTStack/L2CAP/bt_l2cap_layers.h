/* Calls of the L2CAP core into the parts of L2CAP built later (signalling, link events,
 * enhanced retransmission, LE credit-based channels, AMP switch, dumps), the LE host
 * consumers and the neighbouring services, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "BLE_L2CAP_Signaling.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_buf.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "bt_sdp_visibility.h"

extern "C" {
/* The inert frame-corruption hook. */
void ManglerInit(void);
/* The dump of every channel. */
void BtL_ShowStructs(void);
/* AMP switch bookkeeping of a channel (direction 0 incoming). */
uint32_t BtL_AmpSwitch_InitSlot(uint8_t channel);
uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t channel, uint32_t direction, uint32_t bytes);

/* The consumers of the LE fixed channels: (HCI connection index, PDU); the PDU stays L2CAP's. */
void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf);
/* Fragments of enhanced-retransmission, streaming and LE credit-based channels. */
void BtL_Process_CO_ERTR_Fragment(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last, BTL_CONN *conn);
void BtL_Process_CO_LECBFC_Fragment(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last, BTL_CONN *conn);
/* K-frames of an LE credit-based channel towards the sender (bytes: its counter of the turn). */
void BtL_LECBFC_SendPendingLEIframes(uint8_t channel, uint16_t *bytes, BtL_SenderStop *stop);
void BtL_SP_Disconnect_LECBFC(uint8_t channel);

/* The enhanced-retransmission transmit side, run by the sender under the record's mutex
 * (bytes: the counter of the turn). A 1 from the senders means: stop, the controller is full
 * or the channel failed. */
uint32_t BtL_ERTR_Cond_PbitOutstanding(uint8_t channel);
uint32_t BtL_ERTR_Cond_RemWindowNotFull(uint8_t channel);
uint32_t BTL_ERTR_RetransmitIframe(uint8_t channel, uint8_t txSeq, uint16_t *bytes);
uint32_t BtL_ERTR_RetransmitIframes(uint8_t channel, uint16_t *bytes);
uint32_t BtL_ERTR_SendPendingIframes(uint8_t channel, uint16_t *bytes);
void BtL_ERTR_SendRRIfNoIFrameSent(uint8_t channel);

/* Statistics of a link's fixed channels and of a channel. */
void Bt_QOS_L2CAP_receive(BtL_QOS *qos, BLM_BUF *buf);
void Bt_QOS_L2CAP_send(BtL_QOS *qos, uint32_t bytes);

/* Users. */
uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address);
void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user);

/* The signalling trace (direction 0 received, 1 sent) of one command. */
void BtL_Log_Signaling(uint32_t direction, uint16_t handle, uint8_t code, uint8_t id, uint16_t length);
/* AMP switch bookkeeping of channels opening and closing, and of their traffic needs. */
void BtL_AmpSwitch_Ind_StartingConnectionChannel(uint8_t channel, uint32_t incoming, uint32_t controller);
void BtL_AmpSwitch_Ind_ClosingConnectionChannel(uint8_t channel);
uint32_t BtL_AmpSwitch_AddDataTrafficRequirements(uint8_t channel, uint32_t direction, uint32_t requirements);
uint32_t BtL_AmpSwitch_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction);

/* The mode records of a channel: 0 when none is free. */
uint32_t BtL_ERTR_AllocStruct(uint8_t channel);
void BtL_ERTR_ReleaseStruct(uint8_t channel);
void BtL_ERTR_FreeStruct(uint8_t channel);
void BtL_ERTR_TreatChannelOpened(uint8_t channel);
void BtL_ERTR_DoAck(uint8_t channel);
void BTL_ERTR_FillStockWithWaitingStack(uint8_t channel);
uint32_t BtL_LECBFC_AllocStruct(uint8_t channel);
void BtL_LECBFC_FreeStruct(uint8_t channel);
void BtL_LECBFC_TreatChannelOpened(uint8_t channel);
void BTL_LECBFC_FillStockWithWaitingStack(uint8_t channel);

/* What RFCOMM's users require of a peer, and SDP's forbidden services. */
uint8_t BtR_API_GetRequiredSecLevel(const uint8_t *address);
uint8_t BtR_API_GetAuthenticationRequirements(const uint8_t *address);
uint8_t BtR_API_GetMaxRequiredSecLevel(void);
uint8_t BtR_API_GetMinRequiredSecLevel(void);

/* The user manager: users being stopped, their state, the release of idle links and the
 * acceptance of incoming services. */
uint32_t BLM_USER_IsBeingStopped(uint16_t user);
uint16_t BLM_USER_GetState(uint16_t user);
void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t delayMs);
void BLT_PUM_AcceptServiceMngr(uint32_t service, uint16_t user, uint8_t channel);
void BLT_PUM_ServiceManagerCancel(uint16_t user, uint32_t service);
}
