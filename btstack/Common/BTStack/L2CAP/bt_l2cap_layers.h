/* Calls of the L2CAP core into the parts of L2CAP built later (signalling, link events,
 * enhanced retransmission, LE credit-based channels, AMP switch, dumps), the LE host
 * consumers and the neighbouring services, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"

extern "C" {
/* The inert frame-corruption hook. */
void ManglerInit(void);
/* Our configuration request on a channel. */
void BtL_Send_ConfigRequest(uint8_t channel);
/* The dump of every channel. */
void BtL_ShowStructs(void);
/* AMP switch bookkeeping of a channel (direction 0 incoming). */
uint32_t BtL_AmpSwitch_InitSlot(uint8_t channel);
uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t channel, uint32_t direction, uint32_t bytes);

/* The consumers of the LE fixed channels: (HCI connection index, PDU); the PDU stays L2CAP's. */
void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf);
void BLE_L2CAP_Signaling_DataCb(uint16_t connIdx, BLM_BUF *buf);
void BLE_SM_DataCb(uint16_t connIdx, BLM_BUF *buf);
/* One BR/EDR signalling command; the buffer stays L2CAP's. */
void BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle);
/* A frame on a BR/EDR fixed channel that has no channel entry yet. */
void BtL_Treat_FixedChannelConnexion(uint16_t cid, uint16_t handle);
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
uint16_t BLE_User_GetUserHandleFromConnIdx(uint16_t connIdx);
void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user);
}
