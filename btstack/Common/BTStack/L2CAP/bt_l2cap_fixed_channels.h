/* The LE fixed channels (ATT, LE signalling, Security Manager): the layer above each one
 * registers a row with the channel's receive function at its init; L2CAP's receive path hands
 * every complete PDU of the channel to the row in force. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {

typedef struct BTL_FIXED_CHANNEL {
    /* BTL_CID_ATT, BTL_CID_LE_SIGNALING or BTL_CID_SM. */
    uint16_t cid;
    /* One complete PDU of the link (HCI connection index), called with the K7 mutex released;
     * the chain stays L2CAP's, which frees it on return. */
    void (*receive)(uint16_t connIdx, BLM_BUF *pdu);
} BTL_FIXED_CHANNEL;

/* Puts the row in force for its CID (the caller keeps it); a CID that is no LE fixed
 * channel is refused with a soft assertion. */
void BtL_RegisterFixedChannel(const BTL_FIXED_CHANNEL *channel);
/* Leaves the CID without a row: its PDUs are dropped. */
void BtL_RemoveFixedChannel(uint16_t cid);
/* The row in force for the CID, NULL if none. */
const BTL_FIXED_CHANNEL *BtL_FixedChannel(uint16_t cid);
}
