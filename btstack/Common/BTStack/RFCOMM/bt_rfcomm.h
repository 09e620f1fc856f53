/* RFCOMM, the serial-port multiplexer over L2CAP PSM 3: what profiles and applications call
 * (registration, opening, accepting, writing, credits, closing, queries), what they are called
 * back with, and the entries L2CAP, the user manager's start and the stack task use.
 * A DLC is named everywhere by its connection index: session in bits 0-7, DLC slot in 8-15. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

#define BTR_MAX_CONN 2u
#define BTR_MAX_DLCI 8u
#define BTR_MAX_UL 30u

/* A connection index; the failure of the opening calls. */
typedef uint16_t BTR_CONN_IDX;
#define BTR_CONN_IDX_INVALID 0x0802u
#define BTR_CONN_IDX_MAKE(session, slot) static_cast<BTR_CONN_IDX>((session) | ((slot) << 8))
#define BTR_CONN_SESSION(idx) ((idx)&0xFFu)
#define BTR_CONN_SLOT(idx) (((idx) >> 8) & 0xFFu)

/* None, failure: upper-layer indexes, server channels, write results. */
#define BTR_NONE 0xFFFFu
/* An upper layer that only opens outgoing DLCs. */
#define BTR_SCN_NONE 0xFFFFu
/* No authentication requirements given. */
#define BTR_AUTH_NONE 255u

/* Events of the event callback. */
#define BTR_CM_CONNECT_CFM 1u    /* outgoing DLC open */
#define BTR_CM_DISCONNECT_CFM 2u /* closed after this side's close */
#define BTR_CM_CONNECT_IND 3u    /* incoming DLC accepted */
#define BTR_CM_TX_READY 4u       /* everything written has been handed to L2CAP */
#define BTR_CM_DISCONNECT_IND 5u /* closed by the peer or by the loss of the session */
#define BTR_CM_CONNECT_FAILED 6u /* could not be opened */
#define BTR_CM_ALREADY_EXIST 7u  /* the DLCI is already in use on the session */

/* Data events. */
#define BTR_DATA_IND 1u
#define BTR_DATA_ERROR 2u

/* (connection index, event, third value). */
typedef void (*BtR_EventCb)(BTR_CONN_IDX idx, uint32_t event, uint32_t value);
/* Plain memory: the area is reused by the session's next frame. */
typedef void (*BtR_DataCb)(BTR_CONN_IDX idx, uint8_t *data, uint16_t length, uint32_t dataEvent);
/* The received chain stays RFCOMM's: a callback that keeps it takes a reference. */
typedef void (*BtR_BufDataCb)(BTR_CONN_IDX idx, BLM_BUF *buf, uint32_t dataEvent);
/* (upper-layer index, connection index): 0 refuses an incoming DLC. */
typedef uint32_t (*BtR_AcceptCb)(uint16_t ulIdx, BTR_CONN_IDX idx);
/* (user handle of the peer, service record handle of the local channel, channel): 0 refuses. */
typedef uint32_t (*BtR_AcceptConnCb)(uint16_t user, uint32_t recordHandle, uint8_t channel);

extern "C" {
/* Start of the stack: every table emptied. */
void BtR_Init(void);
/* Handler of the transmit module BTRTX: (0x01000001, session). */
void BtR_TxEngine_Main(uint32_t msgId, uint32_t param);

/* Registration: the upper-layer index or BTR_NONE. Server channel 1..30 or BTR_SCN_NONE. */
uint16_t BtR_API_RegisterULEx(BtR_EventCb eventCb, BtR_DataCb dataCb, BtR_AcceptCb acceptCb,
                              uint16_t channel, uint32_t secLevel, uint32_t authRequirements,
                              uint8_t noDelay, uint32_t service);
uint16_t BtR_API_RegisterUL(BtR_EventCb eventCb, BtR_DataCb dataCb, BtR_AcceptCb acceptCb,
                            uint16_t channel, uint32_t secLevel, uint32_t service);
uint16_t BtR_API_RegisterBlmBufUL(BtR_EventCb eventCb, BtR_BufDataCb bufCb, BtR_AcceptCb acceptCb,
                                  uint16_t channel, uint32_t secLevel, uint32_t service);
uint16_t BtR_API_UnRegisterUL(uint16_t ulIdx);
uint16_t BtR_API_UpdateSecLvl(uint16_t ulIdx, uint32_t level);
uint16_t BtR_API_UpdateSecLvl_ByScn(uint16_t channel, uint32_t level);
uint32_t BtR_API_IsConnectable(uint32_t recordHandle);
uint32_t BtR_API_SetConnectable(uint32_t recordHandle, uint8_t flag);
void BtR_SetUpperLayerAckNeeded(uint16_t ulIdx, uint8_t flag);
void BtR_API_RegisterCallbacks(BtR_AcceptConnCb acceptConnCb);
uint16_t BtR_Find_SCN_Ul(uint16_t channel);
uint32_t BtR_Find_SCN_SecLvl(uint16_t channel);

/* Opening (BTR_CONN_IDX_INVALID on failure), accepting, closing (1 under way or already
 * closed, 0 invalid or dropped at once). */
BTR_CONN_IDX BtR_API_OpenEx(uint16_t user, uint8_t channel, uint16_t ulIdx, uint8_t noDelay);
BTR_CONN_IDX BtR_API_Open(uint16_t user, uint8_t channel, uint16_t ulIdx);
void BtR_AckIncomingConn(uint16_t slot, uint32_t accept);
uint32_t BtR_API_Close(BTR_CONN_IDX idx);

/* Data: a send chain with extraHeader bytes of room for the caller (null on failure); writes
 * give BTR_NONE on failure, else the payload bytes handed to L2CAP now. WriteBuf takes the
 * chain unless it gives BTR_NONE: from then on its frames leave, and are freed, on L2CAP's
 * sender thread, so the caller keeps no reference to it. */
BLM_BUF *BtR_API_AllocBuffer(BTR_CONN_IDX idx, uint16_t extraHeader, uint32_t length);
uint16_t BtR_API_Write(BTR_CONN_IDX idx, const uint8_t *data, uint32_t length);
uint16_t BtR_API_WriteBuf(BTR_CONN_IDX idx, BLM_BUF *buf);
void BtR_API_SendCredit(BTR_CONN_IDX idx, uint8_t credits);
uint32_t BtR_CanSendPacket(const uint8_t *address, uint8_t dlci);
uint16_t BtR_API_GetMaxUlDatatosend(BTR_CONN_IDX idx);
uint32_t BtR_FooterRequiredSpace(BTR_CONN_IDX idx);

/* Queries. */
const uint8_t *BtR_API_GetBdaddr(BTR_CONN_IDX idx);
uint16_t BtR_API_GetUserHandle(BTR_CONN_IDX idx);
uint8_t BtR_API_GetDLCI(BTR_CONN_IDX idx);
uint16_t BtR_API_GetLocalSCN(BTR_CONN_IDX idx);
uint16_t BtR_API_GetUlid(BTR_CONN_IDX idx);
uint32_t BtR_API_GetAzurnService(BTR_CONN_IDX idx);
uint32_t BtR_API_IsDLCI_RecConnectOrConnected(BTR_CONN_IDX idx);

/* What PSM 3 channels require, asked by L2CAP. */
uint8_t BtR_API_GetMaxRequiredSecLevel(void);
uint8_t BtR_API_GetMinRequiredSecLevel(void);
uint8_t BtR_API_GetRequiredSecLevel(const uint8_t *address);
uint8_t BtR_API_GetMaxAuthenticationRequirements(void);
uint8_t BtR_API_GetAuthenticationRequirements(const uint8_t *address);

/* L2CAP's callbacks for PSM 3 (the blob is the session index). */
uint32_t BtR_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings);
void BtR_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t session);
void BtR_L2CAP_DisconnectCB(uint8_t channel, uint32_t reason, uint32_t session);
void BtR_L2CAP_DataReadyCB(uint8_t channel, uint32_t status, uint32_t length, uint32_t session);
void BtR_L2CAP_DataSentCB(uint8_t channel, uint32_t session);
}
