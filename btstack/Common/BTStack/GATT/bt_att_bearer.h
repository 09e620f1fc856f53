/* The bearer table of the ATT layer and the send path every PDU builder uses. */
#pragma once

#include <stdint.h>

#include "bt_att.h"
#include "ozl/sup_mutex.h"

#define BT_ATT_NO_USER 0xFFFFu
#define BT_ATT_NO_TIMER (-1)

typedef struct BtAttBearerRec {
    sup_mutex lock; /* recursive; guards every field */
    uint16_t userHandle;
    uint16_t connHandle;
    uint16_t connIdx;
    uint8_t linkIndex;
    uint8_t channelIndex;
    uint32_t type;
    uint16_t mtu;
    uint8_t mtuNegotiated;
    uint16_t requestedMtu;
    const BtAttClientHandlers *handlers;
    int32_t timer;
    /* The request whose response stops the timer, 0 when none is outstanding. */
    uint8_t pendingOpcode;
} BtAttBearerRec;

extern "C" {
extern BtAttBearerRec BtAttBearer[BT_ATT_MAX_BEARERS];
}

/* The handlers of a bearer without a table: the registered GATT client's own, or with none in
 * force a table that drops every event. */
const BtAttClientHandlers *bt_att_client_handlers();

/* A PDU sent on a bearer: a fixed header, then data (null for none). request is the opcode
 * whose response is awaited: with it the transaction timer starts and handlers are kept;
 * 0 for every other PDU (no timer, no table). */
BT_ATT_STATUS bt_att_send(uint16_t connIdx, const uint8_t *header, uint16_t headerLength,
                          const uint8_t *data, uint16_t dataLength,
                          const BtAttClientHandlers *handlers, uint8_t request);
/* Whether Bt_ATT_init ran (the bearer locks exist). */
bool bt_att_initialised();
/* The bearer's transaction timer stopped (its lock held). */
void bt_att_stop_timer(BtAttBearerRec &b);
/* Received MTU exchange PDUs of an open bearer, after their length was checked. */
void bt_att_exchange_mtu_request(uint16_t connIdx, uint16_t clientMtu);
/* The MTU the response leads to, handed on to the handler afterwards; ours: it answers our
 * outstanding request. */
uint16_t bt_att_exchange_mtu_response(uint16_t connIdx, uint16_t serverMtu, bool ours);
