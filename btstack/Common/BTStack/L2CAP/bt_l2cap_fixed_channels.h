/* The LE fixed channels (ATT, LE signalling, Security Manager): the layer above each one
 * registers a row at its init with the channel's whole life on a link: its start, every
 * complete PDU L2CAP's receive path hands it, and its end. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {

typedef struct BTL_FIXED_CHANNEL {
    /* BTL_CID_ATT, BTL_CID_LE_SIGNALING or BTL_CID_SM. */
    uint16_t cid;
    /* One complete PDU of the link (HCI connection index), called with the K7 mutex released;
     * the chain stays L2CAP's, which frees it on return (idle: dropped). */
    void (*receive)(uint16_t connIdx, BLM_BUF *pdu);
    /* The link (HCI connection index) starts: its LE user took it (idle: nothing). */
    void (*connected)(uint16_t connIdx);
    /* The link ends, or its local disconnection failed (idle: nothing). */
    void (*disconnected)(uint16_t connIdx);
} BTL_FIXED_CHANNEL;

/* Puts the row in force for its CID (the caller keeps it); a CID that is no LE fixed
 * channel is refused with a soft assertion. */
void BtL_RegisterFixedChannel(const BTL_FIXED_CHANNEL *channel);
/* Leaves the CID without a row: the idle row serves it. */
void BtL_RemoveFixedChannel(uint16_t cid);
/* The row in force for the CID, BtL_IdleFixedChannel if none (or no LE fixed channel). */
const BTL_FIXED_CHANNEL *BtL_FixedChannel(uint16_t cid);
/* The row of a channel whose layer is not running (CID 0). */
extern const BTL_FIXED_CHANNEL BtL_IdleFixedChannel;

/* The LE link's user took it: every channel's connected, from the Security Manager's up to
 * ATT's, whose bearer may ask at once for the security the Security Manager's slot serves. */
void BtL_FixedChannelsConnected(uint16_t connIdx);
/* The LE link ends: every channel's disconnected, from ATT's down to the Security Manager's. */
void BtL_FixedChannelsDisconnected(uint16_t connIdx);
}
