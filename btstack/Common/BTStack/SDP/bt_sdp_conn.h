/* The SDP connection table shared by the client and the server: one record per L2CAP channel
 * on PSM 1, each with its own request, reassembly buffer, saved continuation state and, for
 * the server, its kept handle list. */
#pragma once

#include <stdint.h>

#include "bt_l2cap_service.h"
#include "bt_sdp_uuid.h"

#define BTH_MAX_CONN 6u
#define BTS_MAX_ATTRREQ 2u
#define BTS_MAX_UUIDNUM 1u
#define BTS_MAX_PARAM_B 672u
/* The longest continuation state a peer may send (the Core's limit). */
#define BTS_MAX_CST_B 16u
#define BTS_PSM 0x0001u
#define BTS_MTU 672u
#define BTS_NO_CHANNEL 255u
#define BTS_CHANNEL_SCHEDULED 254u
#define BTS_NO_CONN 0xFFFFu
#define BTS_TRANSACTION_ID 0x0100u
#define BTS_NO_TRANSACTION 0xFFFFu

/* Connection states. */
#define BT_SDP_STATE_FREE 0u
#define BT_SDP_STATE_OPENING 1u
#define BT_SDP_STATE_CONNECTED 2u
#define BT_SDP_STATE_DISCONNECTING 3u

/* Directions. */
#define BTS_LOCAL_TO_REMOTE 0u
#define BTS_REMOTE_TO_LOCAL 1u

/* Request kinds (upper byte). */
#define BTS_REQ_NONE 0x0000u
#define BTS_REQ_REASSEMBLY 0x0100u
#define BTS_REQ_SSR 0x0200u
#define BTS_REQ_SAR 0x0300u
#define BTS_REQ_SSAR 0x0400u

/* PDU identifiers. */
#define BTS_PDU_ERROR 0x01u
#define BTS_PDU_SSR_REQ 0x02u
#define BTS_PDU_SSR_RSP 0x03u
#define BTS_PDU_SAR_REQ 0x04u
#define BTS_PDU_SAR_RSP 0x05u
#define BTS_PDU_SSAR_REQ 0x06u
#define BTS_PDU_SSAR_RSP 0x07u

typedef void (*BtS_UserCB)(uint16_t user, uint32_t message, const uint8_t *data, uint16_t length,
                           uint32_t context);
typedef void (*BtS_AddrCB)(const uint8_t *address, uint32_t message, const uint8_t *data,
                           uint16_t length, uint32_t context);

typedef struct BtS_AttrReq {
    uint8_t kind; /* 0 one identifier, 1 a range (first in the upper, last in the lower half) */
    uint32_t value;
} BtS_AttrReq;

/* A client request: what it asks and whom it tells. */
typedef struct BtS_Request {
    uint16_t kind;
    uint16_t uuid[BTS_UUID128_WORDS]; /* type word, then 1, 2 or 8 words */
    uint16_t PattUUIDNum;
    BtS_AttrReq attr[BTS_MAX_ATTRREQ];
    uint16_t AttIDNum;
    uint32_t handle;
    BtS_UserCB userCb;
    BtS_AddrCB addrCb;
    uint32_t context;
} BtS_Request;

/* The upper-layer settings record L2CAP takes; its blob word is the connection index, handed
 * back to every call. */
typedef BtL_ULsettings BtS_ULSettings;

typedef struct BtS_Conn {
    uint16_t userhdl;
    uint8_t channel;
    uint32_t State;
    uint16_t outMtu;
    uint16_t direction;
    /* Client. */
    BtS_Request req;
    uint8_t reassembling;
    uint16_t expectedTid;
    uint16_t rxTotal; /* what the answer announces */
    uint16_t RxIdx;   /* bytes reassembled */
    uint8_t savedState[BTS_MAX_CST_B];
    uint8_t savedStateLength;
    int32_t requestTimer;
    int32_t idleTimer;
    int32_t delayedTimer;
    uint8_t reconnect;
    uint8_t unsent; /* the current request waits for L2CAP to take data */
    /* Server. */
    uint8_t pending;
    uint8_t keptPdu; /* the request the kept handles and state answer */
    uint16_t serverTid;
    uint16_t totalCount;
    uint16_t keptBytes;
    /* The continuation state last handed out, and the request (before its state) it belongs
     * to: the only state this client may send back. */
    uint8_t keptState[4];
    uint16_t keptRequestLength;
    uint8_t keptRequest[BTS_MAX_PARAM_B];
    /* The client's reassembly buffer, or the server's kept handle list. */
    uint8_t buffer[BTS_MAX_PARAM_B];
} BtS_Conn;

extern "C" {
extern BtS_Conn BtSConn[BTH_MAX_CONN];
extern BtS_ULSettings BtS_L2CAPSettings;
/* The buffer L2CAP delivers every SDP PDU into. */
extern uint8_t BtSRxBuffer[BTS_MAX_PARAM_B];

uint16_t BtS_Alloc_Conn(uint16_t user, uint8_t channel);
void BtS_Remove_Conn(uint16_t index);
uint16_t BtS_Find_Link(uint16_t user, uint16_t direction);
uint16_t BtS_Lidx2Idx(uint8_t channel);
/* Server: one request PDU (identifier 0x02, 0x04 or 0x06) of a checked length. */
void BtS_Server_Request(uint16_t index, const uint8_t *pdu, uint16_t length);
void BtS_SendErrorRsp(uint16_t index, uint16_t code);
/* Client: one response PDU of a checked length. */
void BtS_Client_Response(uint16_t index, const uint8_t *pdu, uint16_t length);
/* Client: after a PDU on a client channel, the next request or the idle timer. */
void BtS_Client_AfterPdu(uint16_t index);
uint32_t BtS_CheckPndOp(uint16_t index);
void BtS_CancelRequestEnqueued(uint16_t user, uint32_t message);
/* Tells a request's callbacks. */
void BtS_NotifyCB(uint16_t user, const BtS_Request *req, uint32_t message, const uint8_t *data,
                  uint16_t length);
/* Frees a record and fails its request and the user's queued ones with message. */
void BtS_FailConn(uint16_t index, uint32_t message);
uint32_t BtS_HasQueuedRequest(uint16_t user);
/* Empties the request queue. */
void BtS_ResetQueue(void);
}
