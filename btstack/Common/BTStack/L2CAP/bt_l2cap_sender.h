/* The L2CAP sender: the one thread that hands every outgoing L2CAP frame to HCI. Producers
 * queue complete frames (basic header written) on its fixed queues, or on a channel's own
 * waiting queue, and wake it; it cuts them into ACL packets while the controller has room. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"

/* Results of the queueing operations. */
#define BTL_SENDER_BAD_ARGS 0u
#define BTL_SENDER_NOT_QUEUED 1u
#define BTL_SENDER_QUEUED 3u

#define BTL_SENDER_FIXED_MAX 16u
#define BTL_SENDER_SFRAME_MAX 22u
#define BTL_SENDER_EVT_SEND 1u
#define BTL_SENDER_EVT_EXIT 2u

/* Why a pass stopped: the controller's BR/EDR (shared) or LE buffers have no room for a
 * full packet. */
typedef struct BtL_SenderStop {
    uint8_t BrEdrFull;
    uint8_t LeFull;
} BtL_SenderStop;

extern "C" {
/* Once per process: queues, pools, and the thread "L2CAP_Sender-0", started. */
void BTL_Sender_Init(void);

/* Frames of the fixed channels (link index 0..5); BTL_SENDER_QUEUED hands the frame over,
 * any other result leaves it with the caller. */
uint32_t BtL_Sender_AddSignaling(uint8_t link, BLM_BUF *buf);
uint32_t BtL_Sender_AddLeSignaling(uint8_t link, BLM_BUF *buf);
uint32_t BtL_Sender_AddLeSM(uint8_t link, BLM_BUF *buf);
uint32_t BtL_Sender_AddLeATT(uint8_t link, BLM_BUF *buf);
/* An S-frame of an enhanced-retransmission channel (0..7). */
uint32_t BtL_Sender_AddSframe(uint8_t channel, BLM_BUF *buf);

/* Every queued frame of the link (channel) freed. CleanLeSMSignaling drops LE signalling and
 * Security Manager frames, which share one queue. */
void BtL_Sender_CleanSignaling(uint8_t link);
void BtL_Sender_CleanLeSMSignaling(uint8_t link);
void BtL_Sender_CleanLeATT(uint8_t link);
void BtL_Sender_CleanSframe(uint8_t channel);
/* The link's unsent frame rest freed. */
void BtL_Sender_CleanBulk(BTL_CONN *conn);

void BtL_Sender_SetSenderEvent(uint32_t ctrl);
void BtL_Sender_SetExitEvent(void);
/* Joins the thread after the exit event. */
void BtL_Sender_ThreadExit(void);
void BtL_Sender_LockBasicMutex(void);
void BtL_Sender_UnlockBasicMutex(void);

/* One frame onto one link, cut into ACL packets: 1 sent (its rest perhaps kept on the link),
 * 0 not. The frame is always taken, except on a 0 for want of room (stop flags set) or of
 * the link's quota (TxBlocked): then it stays the caller's. */
uint32_t BtL_Tx_Data(BLM_BUF *buf, BTL_CONN *conn, uint8_t flushable, BtL_SenderStop *stop);
/* An I- or S-frame of an enhanced-retransmission channel; the engine keeps its reference. */
uint32_t BtL_ERTR_TxAcl(uint8_t channel, BLM_BUF *buf);
}
