/* What the receive path hands to HCI above it: HCI registers one record when it binds its
 * command flow to the transport, and the receive path calls through the record in force, the
 * idle one while HCI has none. */
#pragma once

#include "blm_buf.h"

struct BtHHostCtx;

extern "C" {

typedef struct UART_BT_RECEIVER {
    /* (buffer holding the packet behind its type byte, controller context) one ACL packet;
     * the buffer is HCI's from then on (idle: freed). */
    void (*acl)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (buffer holding the packet behind its type byte, controller context) one SCO packet; the
     * buffer is HCI's from then on (idle: freed). */
    void (*sco)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (buffer holding the event behind its type byte, controller context) one event; the
     * buffer is HCI's from then on (idle: freed). */
    void (*event)(BLM_BUF *buf, struct BtHHostCtx *ctrl);
    /* (controller context) the stream lost its framing: receiving is off and the line flushed
     * (idle: nothing more). */
    void (*streamLost)(struct BtHHostCtx *ctrl);
} UART_BT_RECEIVER;

void UART_Bluetooth_RegisterReceiver(const UART_BT_RECEIVER *receiver); /* NULL removes */
/* In force; UART_Bluetooth_IdleReceiver when none is. */
const UART_BT_RECEIVER *UART_Bluetooth_Receiver(void);
extern const UART_BT_RECEIVER UART_Bluetooth_IdleReceiver;
}
