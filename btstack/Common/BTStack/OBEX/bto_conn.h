/* The OBEX engine's state: two connection slots, ten upper-layer bindings, the identifiers
 * upper layers see, the state enumerations every part of the engine drives, and the start
 * and end of the engine. Internally a connection is its slot index, 0 or 1. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap_service.h"
#include "bt_sdp_uuid.h"
#include "bto_packet.h"

#define BTO_MAX_CONN 2u
#define BTO_MAX_UL 10u
#define BTO_CONN_ID_BASE 0x7800u   /* ObexConnId: base + slot */
#define BTO_UL_HANDLE_BASE 0x6800u /* ulHandle: base + binding index */
#define BTO_NO_SERVICE 31u
#define BTO_NO_RFCOMM_CONN 0x0802u
#define BTO_NO_CONNECTION_ID 0xFFFFFFFFu
#define BTO_NO_TIMER 0xFFFFFFFFu
#define BTO_DEFAULT_VERSION 0x10u
#define BTO_FIRST_PROTOCOL_BIT 0x80u
#define BTO_L2CAP_MODE_NONE 0xFFu

/* Slot states. */
#define BTO_SLOT_FREE 0u
#define BTO_SLOT_ALLOCATED 1u
#define BTO_SLOT_REFUSED 2u
#define BTO_SLOT_IN_USE 3u
#define BTO_SLOT_TERMINATING 4u
#define BTO_SLOT_DISPOSED 5u

/* Lower layers. */
#define BTO_LL_NONE 0u
#define BTO_LL_RFCOMM 1u
#define BTO_LL_L2CAP 2u

/* Roles. */
#define BTO_ROLE_NONE 0u
#define BTO_ROLE_CLIENT 1u
#define BTO_ROLE_SERVER 2u

/* Protocol mask bits. */
#define BTO_PROTOCOL_RFCOMM 0x1u

/* Client main states; 5 to 12: a request sent, its response awaited. */
#define BTO_CLMAINST_NONE 0u
#define BTO_CLMAINST_IDLE 1u
#define BTO_CLMAINST_SDPPND 2u
#define BTO_CLMAINST_CONNPND 3u
#define BTO_CLMAINST_DISCPND 4u
#define BTO_CLMAINST_OP_CONNECT 5u
#define BTO_CLMAINST_OP_DISCONNECT 6u
#define BTO_CLMAINST_OP_PUT 7u
#define BTO_CLMAINST_OP_GET 8u
#define BTO_CLMAINST_OP_SETPATH 9u
#define BTO_CLMAINST_OP_ACTION 10u
#define BTO_CLMAINST_OP_SESSION 11u
#define BTO_CLMAINST_OP_ABORT 12u

/* Client sub-states. */
#define BTO_CLSUBST_IDLE 0u
#define BTO_CLSUBST_AUTH 1u

/* Server states; 3 to 10: a request received, a response owed. */
#define BTO_SVST_NONE 0u
#define BTO_SVST_LL_OPENING 1u
#define BTO_SVST_IDLE 2u
#define BTO_SVST_OP_CONNECT 3u
#define BTO_SVST_OP_DISCONNECT 4u
#define BTO_SVST_OP_PUT 5u
#define BTO_SVST_OP_GET 6u
#define BTO_SVST_OP_SETPATH 7u
#define BTO_SVST_OP_ACTION 8u
#define BTO_SVST_OP_ABORT 10u

/* The slot's timeouts, in this order. */
#define BTO_TIMEOUT_SDP 0u
#define BTO_TIMEOUT_CONNECT_LL 1u
#define BTO_TIMEOUT_CONNECT 2u
#define BTO_TIMEOUT_DISCONNECT 3u
#define BTO_TIMEOUT_GET 4u
#define BTO_TIMEOUT_PUT 5u
#define BTO_TIMEOUT_SETPATH 6u
#define BTO_TIMEOUT_ACTION 7u
#define BTO_TIMEOUT_ABORT 8u
#define BTO_TIMEOUTS 9u

/* Event callbacks of the upper layers: (ObexConnId, event, packet, parameter, context). */
typedef void (*BtO_ClientCallback)(uint16_t connId, uint32_t event, BTO_PACKET *packet,
                                   uint32_t parameter, uint32_t context);
typedef void (*BtO_ServerCallback)(uint16_t connId, uint32_t event, BTO_PACKET *packet,
                                   uint16_t parameter, uint32_t context);

typedef struct BTO_AUTH_BLOCK {
    uint8_t pending;
    uint8_t ownNonce[16];
    uint8_t remoteNonce[16];
    uint8_t requestDigest[16];
    uint8_t challenge[55];
    uint16_t challengeLength;
    uint8_t response[70];
    uint16_t responseLength;
} BTO_AUTH_BLOCK;

typedef struct BTO_CONN {
    uint32_t state;
    uint32_t service;
    uint8_t bdAddr[6]; /* least significant byte first */
    BtS_UUID_DESC uuid;
    uint16_t user;
    uint16_t secLevel;
    uint8_t remoteVersion;
    uint8_t remoteFlags;
    uint32_t options;
    uint32_t localFeatures;
    uint32_t remoteFeatures;
    uint16_t inMtu;
    uint16_t outMtu;
    BLM_BUF *rxBuffer;
    BLM_BUF *resendBuffer;
    BTO_PACKET *connectPacket;
    uint32_t packetCount;
    uint32_t protocolMask;
    uint32_t protocolBit;
    uint32_t lowerLayer;
    uint16_t rfcommConnId; /* session in the low byte, DLCI index in the high byte */
    uint16_t rfcommUlId;
    uint16_t localScn;
    uint16_t remoteScn;
    uint32_t credits;
    uint16_t l2capChannel;
    uint16_t localPsm;
    uint16_t remotePsm;
    uint32_t l2capMode;
    BtL_ULsettings l2capSettings;
    BtL_ERTRsettings l2capErtr;
    /* Single Response Mode. */
    uint8_t srmSupported; /* the transport can carry it */
    uint8_t srmEnabled;
    uint8_t srmActive;
    uint8_t srmWaitToSend;
    uint8_t srmWaitSent;
    uint8_t srmServerGet; /* a GET without its final bit yet */
    uint32_t role;
    uint8_t clientSubState;
    uint8_t clientMainState;
    uint32_t connectionId;
    const void *target;
    uint32_t targetEncoding;
    BtO_ClientCallback clientCb;
    uint32_t sdpStep;
    uint32_t serverState;
    uint16_t bindingIndex; /* above 9: no upper layer */
    BTO_AUTH_BLOCK auth;
    uint8_t who[32];
    uint16_t whoLength;
    uint32_t timeouts[BTO_TIMEOUTS];
    uint32_t popUpTimer;
    uint64_t attemptTime;
    uint32_t context;
} BTO_CONN;

typedef struct BTO_UL_BINDING {
    uint32_t used;
    BtO_ServerCallback callback;
    uint16_t psm;
    uint16_t scn;
    uint32_t protocolMask;
    uint32_t service;
} BTO_UL_BINDING;

extern "C" {
extern BTO_CONN BtOConn[BTO_MAX_CONN];
extern BTO_UL_BINDING BtOULBindings[BTO_MAX_UL];

/* The engine. */
void BtO_Init(void);
void BtO_Destroy(void);
uint32_t BtO_CORE_Init(void);
void BtO_CORE_Destroy(void);
uint16_t BtO_CORE_RegisterUL(uint32_t service, uint32_t protocolMask, uint16_t psm, uint16_t scn,
                             BtO_ServerCallback callback, uint16_t securityLevel);
uint32_t BtO_CORE_ChangeULSecurityLevel(uint16_t index, uint16_t level);

/* Slots: indexes, BTO_NONE for none. */
uint16_t BtO_CONN_GetFree(void);
/* The user manager's user of a peer's address, 0xFFFF for none (and with no user manager). */
uint16_t BtO_CONN_UserOf(const uint8_t *address);
uint16_t BtO_CONN_AllocClientSlot(uint16_t user, uint32_t service, const BtS_UUID_DESC *uuid,
                                  uint16_t securityLevel, BtO_ClientCallback callbacks,
                                  uint32_t context);
uint16_t BtO_CONN_AllocServerSlot(uint16_t user, uint32_t service, uint16_t bindingIndex,
                                  uint32_t lowerLayer, uint16_t localScnOrChannel);
void BtO_CONN_Clear(uint16_t slot);
void BtO_CONN_Init(void);
void BtO_CONN_Destroy(void);
uint16_t BtO_CONN_FindConn(uint16_t user, uint32_t lowerLayer, uint16_t remoteScnOrPsm);
uint16_t BtO_CONN_FindOtherConn(uint16_t user, uint16_t excludedSlot, uint32_t lowerLayer,
                                uint16_t remoteScnOrPsm);
uint32_t BtO_CONN_GetAzurnService(uint16_t slot);

/* Bindings: indexes, BTO_NONE for none. */
uint16_t BtO_UL_GetFree(void);
uint16_t BtO_UL_FindBySCN(uint16_t scn);
uint16_t BtO_UL_FindByPSM(uint16_t psm);
uint32_t BtO_UL_Set(uint16_t index, uint32_t service, uint32_t protocolMask, uint16_t psm,
                    uint16_t scn, BtO_ServerCallback callback);
uint32_t BtO_UL_Clear(uint16_t index);
void BtO_UL_Init(void);
void BtO_UL_Destroy(void);
uint32_t BtO_UL_GetAzurnService(uint16_t index);
uint32_t BtO_UL_GetSupportedProtocol(uint16_t index);
uint16_t BtO_UL_GetRFCOMMLocalScn(uint16_t index);
uint16_t BtO_UL_GetL2CAPLocalPsm(uint16_t index);
}

/* The check of a slot index every entry makes: logged and soft-asserted when it fails. */
bool bto_slot_ok(uint16_t slot, const char *function);
