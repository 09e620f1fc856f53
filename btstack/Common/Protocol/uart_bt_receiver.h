/* What the receive path hands to HCI above it: HCI registers one record when it binds its
 * command flow to the transport, and the receive path calls through the record in force. With
 * none registered the transport behaves as towards an idle HCI: packets are freed and a lost
 * stream is only logged. */
#pragma once

#include "blm_buf.h"

struct BtHHostCtx;

extern "C" {

typedef struct UART_BT_RECEIVER {
    /* (buffer holding the packet behind its type byte, controller context) one ACL packet;
     * the buffer is HCI's from then on. */
    void (*acl)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (buffer holding the packet behind its type byte, controller context) one SCO packet; the
     * buffer is HCI's from then on. */
    void (*sco)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (buffer holding the event behind its type byte, controller context) one event; the
     * buffer is HCI's from then on. */
    void (*event)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (controller context) the stream lost its framing: receiving is off and the line flushed. */
    void (*stream_lost)(struct BtHHostCtx *ctrl);
} UART_BT_RECEIVER;

void UART_Bluetooth_RegisterReceiver(const UART_BT_RECEIVER *receiver); /* NULL removes */
const UART_BT_RECEIVER *UART_Bluetooth_Receiver(void);                  /* in force, NULL if none */
}
