/* Enhanced retransmission and streaming: the one state record's life, SDUs cut into I-frames,
 * their (re)transmission by the sender, S-frames, the FCS, the three timers, local and remote
 * busy, the receive tables and the acknowledgement policy. The record's mutex is held by every
 * caller of the engine (the sender, the receive path, the writes, the timers take it). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"

/* Receiver and transmitter states. */
#define BTL_ERTR_RECV 0u
#define BTL_ERTR_REJ_SENT 1u
#define BTL_ERTR_SREJ_SENT 2u
#define BTL_ERTR_XMIT 0u
#define BTL_ERTR_WAIT_F 1u

/* SAR values of the control field. */
#define BTL_ERTR_SAR_UNSEGMENTED 0u
#define BTL_ERTR_SAR_START 1u
#define BTL_ERTR_SAR_END 2u
#define BTL_ERTR_SAR_CONTINUATION 3u

/* Supervisory functions. */
#define BTL_ERTR_S_RR 0u
#define BTL_ERTR_S_REJ 1u
#define BTL_ERTR_S_RNR 2u
#define BTL_ERTR_S_SREJ 3u

/* The paced acknowledgement policy's mode word. */
#define BTL_ERTR_QOS_PACED 2u

/* Fields of the 16-bit enhanced control field. */
inline uint8_t btl_ctrl_txseq(uint16_t c)
{
    return static_cast<uint8_t>((c >> 1) & 0x3F);
}
inline uint8_t btl_ctrl_reqseq(uint16_t c)
{
    return static_cast<uint8_t>((c >> 8) & 0x3F);
}
inline uint8_t btl_ctrl_sar(uint16_t c)
{
    return static_cast<uint8_t>(c >> 14);
}
inline uint8_t btl_ctrl_f(uint16_t c)
{
    return static_cast<uint8_t>((c >> 7) & 1);
}
inline uint8_t btl_ctrl_p(uint16_t c)
{
    return static_cast<uint8_t>((c >> 4) & 1);
}
inline uint8_t btl_ctrl_s(uint16_t c)
{
    return static_cast<uint8_t>((c >> 2) & 3);
}
inline bool btl_ctrl_is_sframe(uint16_t c)
{
    return (c & 1) != 0;
}

extern "C" {
/* The CRC-16 of the L2CAP frames, continued from crc over n bytes. */
uint16_t BtL_ERTR_FCS(uint16_t crc, const uint8_t *data, size_t n);
/* The same over a buffer chain (attached vectors included). */
uint16_t BtL_ERTR_FCSChain(uint16_t crc, BLM_BUF *buf);
/* The FCS written behind the frame's last byte: 0, or -1 on a bad frame. */
int32_t BtL_ERTR_AddFCS(BLM_BUF *frame, uint16_t value);

/* Records (0 when the record is taken). */
uint32_t BtL_ERTR_AllocStruct(uint8_t channel);
void BtL_ERTR_ReleaseStruct(uint8_t channel);
void BtL_ERTR_FreeStruct(uint8_t channel);
void BtL_ERTR_TreatChannelOpened(uint8_t channel);

/* The upper layer's side. */
void BTL_ERTR_FillStockWithWaitingStack(uint8_t channel);
/* 0 bad arguments, 1 nothing done, 2 stock full with a rest left, 3 SDU wholly cut. */
uint32_t BtL_ERTR_PrepareSDU(uint8_t channel, BLM_BUF **sdu);
void BtL_ERTR_Evt_LocalBusyDetected(uint8_t channel);
void BtL_ERTR_Evt_LocalBusyClear(uint8_t channel);
void BtL_ERTR_SuspendTx(uint8_t channel);
void BtL_ERTR_ResumeTx(uint8_t channel, uint32_t flag);
void BtL_ERTR_DoAck(uint8_t channel);

/* The sender thread's side (bytes: the counter of the turn); 1 tells the sender to stop. */
uint32_t BtL_ERTR_Cond_PbitOutstanding(uint8_t channel);
uint32_t BtL_ERTR_Cond_RemWindowNotFull(uint8_t channel);
uint32_t BTL_ERTR_RetransmitIframe(uint8_t channel, uint8_t txSeq, uint16_t *bytes);
uint32_t BtL_ERTR_RetransmitIframes(uint8_t channel, uint16_t *bytes);
uint32_t BtL_ERTR_SendPendingIframes(uint8_t channel, uint16_t *bytes);
void BtL_ERTR_SendRRIfNoIFrameSent(uint8_t channel);

/* Timer callbacks (the parameter is the channel). */
void BtL_ERTR_RetransTimer_CB(uint32_t event, uint32_t channel);
void BtL_ERTR_MonitorTimer_CB(uint32_t event, uint32_t channel);
void BtL_ERTR_AckTimer_CB(uint32_t event, uint32_t channel);

/* Actions shared by the transmit and receive sides. */
void BtL_ERTR_Send_Sframe(uint8_t channel, uint16_t control);
void BtL_ERTR_Act_SendRR(uint8_t channel, uint32_t pbit);
void BtL_ERTR_Act_SendRNR(uint8_t channel, uint32_t pbit);
void BtL_ERTR_Act_SendRRorRNR(uint8_t channel, uint32_t pbit);
void BtL_ERTR_Act_SendSREJ(uint8_t channel, uint8_t txSeq);
void BtL_ERTR_Act_SendSREJ_SrejListTail(uint8_t channel);
void BtL_ERTR_SetF(uint8_t channel);
void BtL_ERTR_Act_RetransmitIframes(uint8_t channel);
void BtL_ERTR_Act_RetransmitRequestedIframe(uint8_t channel, uint8_t reqSeq);
void BtL_ERTR_Act_ProcessReqSeq(uint8_t channel);
void BtL_ERTR_Evt_RecvReqSeqAndFbit(uint8_t channel);
void BtL_ERTR_Evt_RecvFbit(uint8_t channel);
void BtL_ERTR_Evt_DataRequest(uint8_t channel);
/* Wakes the sender for the channel, whatever the transmitter's state. */
void BtL_ERTR_Act_SendData(uint8_t channel);
/* Kept for the diagnostics interface: the record has no dump of its own. */
void BtL_ERTR_DumpStruct(uint8_t channel);
void BtL_ERTR_StartRetransTimer(uint8_t channel);
void BtL_ERTR_StopRetransTimer(uint8_t channel);
void BtL_ERTR_StartMonitorTimer(uint8_t channel);
void BtL_ERTR_StopMonitorTimer(uint8_t channel);
void BtL_ERTR_StartAckTimer(uint8_t channel);
void BtL_ERTR_StopAckTimer(uint8_t channel);

/* The receive path: one fragment of a frame (record mutex held). */
void BtL_Process_CO_ERTR_Fragment(uint32_t consistent, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                  BTL_CONN *conn);

/* The acknowledgement policy. */
void BtL_ERTR_QoS_setMode(uint32_t mode);
uint32_t BtL_ERTR_QoS_IsQoSactive(void);
uint16_t BtL_ERTR_QoS_GetAckTimeout(uint8_t channel);
uint32_t BtL_ERTR_QoS_IsImmediateAckNeeded(uint8_t channel, uint16_t control);
uint32_t BtL_ERTR_QoS_IsAckRemaining(uint8_t channel);
uint8_t BtL_ERTR_QoS_ComputeAckTxSeqForIframe(uint8_t channel);
uint8_t BtL_ERTR_QoS_ComputeAckTxSeqForSframe(uint8_t channel);

/* The inert frame-corruption hook: 0 leaves the frame alone (1 asked on receive, 0 on send). */
void ManglerInit(void);
void MangleSetValues(void);
uint32_t Mangler(uint32_t receive);
}
