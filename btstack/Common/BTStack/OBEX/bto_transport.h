/* The OBEX transports over RFCOMM and L2CAP: they open, close and send for a slot, turn the
 * lower layer's callbacks into the engine's lower-layer events and hand every complete
 * received packet to the data path. Traffic on a connection that has no slot is answered with
 * a fixed refusal packet. Entries take the slot index. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap_service.h"
#include "bt_rfcomm.h"

/* Credits given when a link opens. */
#define BTO_RFCOMM_OPEN_CREDITS 5u
/* The L2CAP callbacks' context word for a channel without slot. */
#define BTO_L2CAP_NO_SLOT 3u
#define BTO_L2CAP_OBEX_PSM 0x1999u
#define BTO_REFUSE_LENGTH 7u

extern "C" {
/* What the engine's core asks of a transport for a slot, a server channel or a PSM. A member
 * the transport does not serve is null and never asked; the idle transport, of a lower layer
 * without one, serves every member as refused or empty. */
typedef struct BTO_TRANSPORT {
    /* Registers the service's server channel with the level: 1, or 0 when refused. */
    uint32_t (*registerService)(uint16_t scn, uint16_t securityLevel, uint32_t service);
    /* Sets the level required on a server channel or PSM: 1, or 0 when refused. */
    uint32_t (*changeSecurityLevel)(uint16_t scnOrPsm, uint16_t level);
    /* 1 when the lower layer took the buffer, else 0 (the buffer stays the caller's). */
    uint32_t (*send)(uint16_t slot, BLM_BUF *buffer);
    /* Stops and restarts the delivery of the slot's received data. */
    void (*pauseIncoming)(uint16_t slot);
    void (*resumeIncoming)(uint16_t slot);
    /* The slot's out MTU, 0 when unknown. */
    uint16_t (*getPdu)(uint16_t slot);
    /* Asks for and drops a data traffic requirement of the slot: 1, or 0 when refused. */
    uint32_t (*addTrafficRequirement)(uint16_t slot, uint32_t a, uint32_t b);
    uint32_t (*clearTrafficRequirement)(uint16_t slot, uint32_t a);
    /* A send chain of length bytes for the slot, header bytes left free in front; NULL if none. */
    BLM_BUF *(*allocBuffer)(uint16_t slot, uint16_t header, uint32_t length);
    /* The bytes the lower layer adds after a packet of the slot. */
    uint32_t (*footerSpace)(uint16_t slot);
    /* Opens the slot's link to the remote channel: 1, or 0 when refused. */
    uint32_t (*open)(uint16_t slot, uint16_t remoteScnOrPsm);
    /* Closes the slot's link: 1, or 0 when there is none. */
    uint32_t (*close)(uint16_t slot);
    /* Lets go of the slot's registration with the lower layer. */
    void (*unregister)(uint16_t slot);
} BTO_TRANSPORT;

/* The transport over RFCOMM and the one over L2CAP, each registered by its own init. */
void BtO_RegisterRfcommTransport(const BTO_TRANSPORT *transport); /* NULL removes */
const BTO_TRANSPORT *BtO_RfcommTransport(void); /* in force, BtO_IdleTransport if none */
void BtO_RegisterL2capTransport(const BTO_TRANSPORT *transport); /* NULL removes */
const BTO_TRANSPORT *BtO_L2capTransport(void); /* in force, BtO_IdleTransport if none */
/* The transport in force of a lower layer (BTO_LL_RFCOMM, BTO_LL_L2CAP), the idle one for
 * another value. */
const BTO_TRANSPORT *BtO_TransportOf(uint32_t lowerLayer);
/* Each member refuses (0), gives nothing (0, NULL) or does nothing. */
extern const BTO_TRANSPORT BtO_IdleTransport;

/* Read-only templates; every channel works on its own copy. */
extern const BtL_ULsettings BTO_L2CAPSettings;
extern const BtL_ERTRsettings BTO_L2CAPSettingsERTR;
extern const BtL_PSMSettings BTO_L2CAPPSMSettings;

/* The refusal packet into buffer when length is 7 or more; length becomes 7. */
void BtO_CORE_GetRefuseConnData(uint8_t *buffer, uint16_t *length);

/* Registers the RFCOMM transport. */
void BtO_RFCOMM_Init(void);
/* 1, or 0 when RFCOMM refuses. */
uint32_t BtO_RFCOMM_Register(uint16_t scn, uint16_t securityLevel, uint32_t service);
uint32_t BtO_RFCOMM_AcceptCB(uint16_t ulIdx, BTR_CONN_IDX rfcommId);
uint32_t BtO_RFCOMM_ChangeSecurityLevel(uint16_t scn, uint16_t level);
void BtO_RFCOMM_UnRegister_ByObexConnId(uint16_t slot);
void BtO_RFCOMM_GiveCredits(uint16_t slot, uint8_t count);
uint32_t BtO_RFCOMM_Open(uint16_t slot, uint16_t remoteScn);
uint32_t BtO_RFCOMM_Close(uint16_t slot);
/* 1 when the lower layer took the buffer, else 0 (the buffer stays the caller's). */
uint32_t BtO_RFCOMM_Send(uint16_t slot, BLM_BUF *buffer);
void BtO_RFCOMM_CMCb(BTR_CONN_IDX rfcommId, uint32_t event, uint32_t value);
void BtO_RFCOMM_RdBufCb(BTR_CONN_IDX rfcommId, BLM_BUF *buffer, uint32_t dataEvent);

/* Registers the L2CAP transport. */
void BtO_L2CAP_Init(void);
uint32_t BtO_L2CAP_Register(void);
uint32_t BtO_L2CAP_ChangeSecurityLevel(uint16_t psm, uint16_t level);
uint32_t BtO_L2CAP_Open(uint16_t slot, uint16_t remotePsm, uint8_t controllerId);
uint32_t BtO_L2CAP_Close(uint16_t slot);
uint32_t BtO_L2CAP_Send(uint16_t slot, BLM_BUF *buffer);
void BtO_L2CAP_PauseIncomingDataFlow(uint16_t slot);
void BtO_L2CAP_ResumeIncomingDataFlow(uint16_t slot);
/* The channel's out MTU on an L2CAP slot, else 0. */
uint16_t BtO_L2CAP_GetPDU(uint16_t slot);
uint32_t BtO_L2CAP_AddDataTrafficRequirement(uint16_t slot, uint32_t a, uint32_t b);
uint32_t BtO_L2CAP_ClearDataTrafficRequirement(uint16_t slot, uint32_t a);
/* The slot's channel's send chains and footer, from L2CAP's own pools. */
BLM_BUF *BtO_L2CAP_AllocBuffer(uint16_t slot, uint16_t header, uint32_t length);
uint32_t BtO_L2CAP_FooterRequiredSpace(uint16_t slot);
uint32_t BtO_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings);
void BtO_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t context);
uint32_t BtO_L2CAP_MoveCB(uint8_t channel, uint32_t controllerId, uint32_t context);
void BtO_L2CAP_DisconnectCB(uint8_t channel, uint32_t reason, uint32_t context);
void BtO_L2CAP_DataSentCB(uint8_t channel, uint32_t context);
void BtO_L2CAP_DataReadyCB(uint8_t channel, uint32_t status, uint32_t unusedValue,
                           uint32_t context);
}
