/* RFCOMM's own tables and the steps its files share: sessions, DLCs, upper layers, frames,
 * the control channel, the transmit side and the life cycle. Stack thread only. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap_service.h"
#include "bt_qos.h"
#include "bt_rfcomm.h"

/* L2CAP channel of a session record. */
#define BTR_L2CAP_FREE 255u
#define BTR_L2CAP_PENDING 254u

/* Session states. */
#define BTR_SESSION_IDLE 0u
#define BTR_SESSION_CONNECTING 1u
#define BTR_SESSION_OPEN 128u
#define BTR_SESSION_STOPPED 256u
#define BTR_DISCONNECTING 512u

/* DLC state bits. */
#define BTR_DLC_WAIT_SESSION 1u
#define BTR_DLC_PN 2u
#define BTR_DLC_PN_RSP 4u
#define BTR_DLC_ACCEPTED 8u
#define BTR_DLC_MSC_SENT 16u
#define BTR_DLC_MSC_CMD_RX 32u
#define BTR_DLC_MSC_RSP_RX 64u
#define BTR_DLC_OPEN 128u
#define BTR_DLC_STOPPED 256u
#define BTR_DLC_WAIT_SECURITY 1024u

#define BTR_NO_SESSION 2u
#define BTR_SIG_QUEUE_CAPACITY 10u
#define BTR_N1_DEFAULT 127u
#define BTR_N1_MAX 1013u
/* The smallest N1 a peer may give: RFCOMM's own minimum. */
#define BTR_N1_MIN 23u
/* Address, control, two length bytes and the FCS. */
#define BTR_UIH_OVERHEAD 5u
#define BTR_RX_AREA 2042u
#define BTR_SIG_HEADER_ROOM 14u
#define BTR_HEADER_ROOM 4u

/* The modem status signals this side sends in its MSC: RTC, RTR and DV set, EA. */
#define BTR_OWN_SIGNALS 0x8Du

/* Frame kinds (P/F cleared) and the P/F bit. */
#define BTR_SABM 0x2Fu
#define BTR_UA 0x63u
#define BTR_DM 0x0Fu
#define BTR_DISC 0x43u
#define BTR_UIH 0xEFu
#define BTR_PF 0x10u

/* Control commands, C/R cleared. */
#define BTR_MCC_PN 0x81u
#define BTR_MCC_MSC 0xE1u
#define BTR_MCC_RPN 0x91u
#define BTR_MCC_RLS 0x51u
#define BTR_MCC_FCON 0xA1u
#define BTR_MCC_FCOFF 0x61u
#define BTR_MCC_TEST 0x21u
#define BTR_MCC_NSC 0x11u
#define BTR_CR 2u
#define BTR_TEST_MAX 124u

/* The transmit module's wake-up. */
#define BTR_TX_WAKEUP 0x01000001u

/* Timers. */
#define BTR_OPEN_TIMEOUT_MS 30000u
#define BTR_OPEN_RETRY_MS 3000u
#define BTR_RELEASE_TIMEOUT_MS 10000u
#define BTR_LAST_DLC_TIMEOUT_MS 1000u
#define BTR_QOS_RETRY_MS 30u

/* A ring of frames: first is the index of the oldest. */
typedef struct BtR_SigQueue {
    BLM_BUF *frames[BTR_SIG_QUEUE_CAPACITY];
    uint32_t first;
    uint32_t count;
    uint32_t capacity;
} BtR_SigQueue;

typedef struct BtR_Conn {
    uint16_t userHandle;
    uint16_t bdAddr[3];
    uint8_t l2capChannel;
    uint16_t l2capOutMTU;
    uint8_t initiator;
    uint8_t creditFlow;
    uint32_t state;
    uint32_t secLevel;
    uint32_t authRequirements;
    BtR_SigQueue sigQueue;
    uint16_t nextSlot;
    BLM_BUF *rxBuf;
    uint64_t timedOutMask;
} BtR_Conn;

typedef struct BtR_Dlci {
    uint8_t dlci;
    uint16_t frameSize;
    uint32_t state;
    uint16_t txCredits;
    uint16_t ulIdx;
    Bt_QOS_RFCOMM qos;
    uint8_t txBusy;
    uint16_t session;
    BLM_BUF *txBuf;
    uint8_t noDelay;
    uint32_t warningId;
} BtR_Dlci;

typedef struct BtR_UpperLayer {
    BtR_EventCb eventCb;
    BtR_DataCb dataCb;
    BtR_BufDataCb bufDataCb;
    BtR_AcceptCb acceptCb;
    uint16_t channel;
    uint32_t secLevel;
    uint8_t connectable;
    uint8_t ackNeeded;
    uint32_t authRequirements;
    uint8_t noDelay;
    uint32_t service;
} BtR_UpperLayer;

extern "C" {
extern BtR_Conn BtRConn[BTR_MAX_CONN];
extern BtR_Dlci BtRDLCI[BTR_MAX_DLCI];
extern BtR_UpperLayer BtRRegisteredUl[BTR_MAX_UL];
extern BtR_AcceptConnCb BtRAacceptConnCB;
extern BtL_ULsettings BtR_L2CAP_Settings;
extern uint8_t BufferRFCOMM[BTR_MAX_CONN][BTR_RX_AREA];

/* Tables. */
void BtR_Init_Dlci(uint16_t slot);
void BtR_Reset_Dlci(uint16_t slot);
uint16_t BtR_Alloc_Conn(const uint8_t *address, uint8_t l2capChannel, uint32_t secLevel,
                        uint32_t authRequirements);
uint16_t BtR_Find_Link(const uint8_t *address);
uint16_t BtR_Conn_CheckAlloc(const uint8_t *address, uint32_t secLevel, uint32_t authRequirements);
void BtR_Remove_Conn(uint16_t session);
uint16_t BtR_dlci2idx(uint16_t session, uint8_t dlci);
uint16_t BtR_open_new_dlci(uint16_t session, uint8_t dlci);
uint16_t BtR_find_pending_dlci(uint16_t session);
uint16_t BtR_find_dlci_byState(uint16_t session, uint32_t state);

/* Frames. */
uint8_t BtR_calc_crc(const uint8_t *bytes, uint32_t n);
uint32_t BtR_check_crc(const uint8_t *bytes, uint32_t n, uint8_t fcs);
void BtR_uih_header_fcs(uint16_t session, uint8_t *frame, uint32_t length);
void BtR_send_all_except_uih(uint16_t session, uint8_t dlci, uint8_t control);
void BtR_Rx_CBack(uint16_t session);
void BtR_Log_Signaling(uint8_t control, uint8_t type, uint8_t dlci, uint8_t credits);
void BtR_Log_Data(const uint8_t *text, uint32_t length);

/* Control channel. */
void BtR_message_PN(uint16_t session, uint8_t cr, uint8_t dlci, uint16_t frameSize);
void BtR_message_MSC(uint16_t session, uint8_t cr, const uint8_t *value);
void BtR_message_RPN(uint16_t session, uint8_t cr, uint8_t dlciByte, uint16_t mask);
void BtR_message_RLS(uint16_t session, uint8_t cr, const uint8_t *value);
void BtR_message_FCoff(uint16_t session, uint8_t cr);
void BtR_message_FCon(uint16_t session, uint8_t cr);
void BtR_message_Test(uint16_t session, uint8_t cr, BLM_BUF *buf);
void BtR_message_NSC(uint16_t session, uint8_t type);
void BtR_decode_multiplexer_control_channel(uint16_t session);

/* Transmit side. */
void BtR_TxSignalingEngine(uint16_t session, uint32_t length, const uint8_t *frame);
uint16_t BtR_TxBufEngine(BTR_CONN_IDX idx);
uint16_t BtR_TxSchedule(uint16_t session);
void BtR_TxWakeup(uint16_t session);
void BtR_message_uih_credit(uint16_t session, uint8_t dlci, uint8_t credits);
void BtR_QOS_DelayedTimer_CBack(uint32_t msgId, uint32_t session);

/* Upper layers. */
void BtR_NotifyUpperLayer(uint16_t slot, uint32_t event, uint32_t value);
void BtR_NotifyUpperLayer_DataReady(uint16_t slot, uint16_t session, uint32_t dataEvent,
                                    BLM_BUF *buf, uint32_t length);

/* Life cycle. */
BTR_CONN_IDX BtR_Open_ChannelEx(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                                uint32_t secLevel, uint8_t authRequirements, uint8_t noDelay);
BTR_CONN_IDX BtR_Open_Channel(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                              uint32_t secLevel, uint8_t authRequirements);
void BtR_CheckForDisc(uint16_t session);
/* Cancels a DLC's opening timer and interoperability warning. */
void BtR_CancelOpening(uint16_t slot);
/* Gives an outgoing DLC up: opening timer cancelled, event 6, record reset. */
void BtR_FailOpening(uint16_t slot);
/* The reactions to SABM, UA, DM and DISC received on a DLCI. */
void BtR_Rx_SABM(uint16_t session, uint8_t dlci);
void BtR_Rx_UA(uint16_t session, uint8_t dlci);
void BtR_Rx_DM(uint16_t session, uint8_t dlci);
void BtR_Rx_DISC(uint16_t session, uint8_t dlci);
/* The step an outgoing DLC takes once PN may go: state 2 and the PN command. */
void BtR_SendPendingPN(uint16_t session);
void BtR_DelayedRfcommProcess4SecurityCb(uint8_t channel, uint32_t result, BtHConnRec *link);
void BtR_RejConn_onTimeout(uint32_t msgId, uint32_t idx);
void BtR_DisconnectDLCITimeoutCb(uint32_t msgId, uint32_t idx);
void BtR_DisconnectControlChannelTimeoutCb(uint32_t msgId, uint32_t session);
void BTR_CheckForDiscTimeout(uint32_t msgId, uint32_t session);
}

/* Whether the user manager stops the user's services, so that a peer's new DLC is refused; an
 * idle one stops none. */
inline bool btr_user_being_stopped(uint16_t user)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr && users->isBeingStopped(user) != 0;
}

/* Whether session and slot name a record. */
inline bool btr_valid(BTR_CONN_IDX idx)
{
    return BTR_CONN_SESSION(idx) < BTR_MAX_CONN && BTR_CONN_SLOT(idx) < BTR_MAX_DLCI;
}

/* The frame size this side offers: its cap within the L2CAP MTU. */
inline uint16_t btr_offer_n1(const BtR_Conn &c)
{
    return c.l2capOutMTU < BTR_N1_MAX ? c.l2capOutMTU : static_cast<uint16_t>(BTR_N1_MAX);
}

/* Arms a one-shot K7 timer, logging a refusal. */
void btr_set_timer(void (*callback)(uint32_t, uint32_t), uint64_t delayMs, uint32_t param,
                   int32_t *id);
