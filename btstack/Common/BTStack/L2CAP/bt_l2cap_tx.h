/* The sender's ACL side, shared by its passes: the room of a link's controller buffers and
 * the rests of partly sent frames. */
#pragma once

#include <stdint.h>

#include "bt_hci_acl.h"
#include "bt_l2cap_sender.h"

/* The link whose rest is being sent, and that rest. */
extern "C" {
extern BtHConnRec *BTLSenderBulkConn;
extern BLM_BUF *BTLSenderBulkBuf;
}

/* Packet length and room of the buffers that carry a link. */
struct BtL_TxRoom {
    const BtH_HC_CTX *hc;
    uint32_t length;
    uint32_t (*free)(const BtH_HC_CTX *);
    bool le;     /* the LE buffers */
    bool shared; /* the controller has no LE buffers of its own */

    bool full() const { return free(hc) < length; }
    void stop(BtL_SenderStop &s) const;
    uint32_t total() const;
};

/* Null context for a link without one. */
BtL_TxRoom btl_tx_room(BtHConnRec *link);
/* The rests of every link (sender mutex held). */
void btl_tx_remainders(BtL_SenderStop &stop);
