/* L2CAP's receive path: ACL fragments reassembled into PDUs per link, checked against the
 * lengths their headers and channels allow, and dispatched by channel identifier. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"

/* The longest PDU kept on each LE fixed channel. */
#define BTL_LE_ATT_MAX 517u
#define BTL_LE_SIGNALING_MAX 23u
#define BTL_LE_SM_MAX 65u
/* A fragmented BR/EDR signalling PDU is at most this long. */
#define BTL_SIG_FRAGMENTED_MAX 48u
/* Owner tag of the buffers on the receive path. */
#define BTL_RX_OWNER 0xDEAF0033u

extern "C" {
/* Reassembly of the signalling PDU in progress, shared by every link. */
extern BLM_BUF *BtLRxSigPkt;

/* One ACL packet from the HCI layer (the ACL header stripped); the buffer stays the caller's,
 * which drops its reference on return. Takes the K7 mutex. */
void BtL_LP_Rx_Data(BLM_BUF *buf, uint16_t handle, uint8_t pbf, uint8_t broadcast);
/* One reassembled signalling PDU, cut into commands; takes over one reference of the chain. */
void BtL_Process_Sig_Pkt(BLM_BUF *buf, uint16_t handle);
/* A fragment of a basic-mode channel's PDU. */
void BtL_Process_CO_Basic_Data_Event(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                     BTL_CONN *conn);
/* A whole SDU to the upper layer; its data left. */
void BtL_Treat_DataReady(uint8_t channel, uint32_t error, uint32_t length);
void BtL_Treat_DataSent(uint8_t channel);
}
