/* What the capture's L2CAP filter asks the L2CAP layer above it: L2CAP registers one record at
 * its start, and the filter asks the record in force, the idle one while L2CAP has none: it
 * finds no channel, and the filter keeps every packet. */
#pragma once

#include <stdint.h>

/* The channel index the look-up gives when none matches. */
#define UART_BT_HCIDUMP_NO_CHANNEL 255u

extern "C" {

typedef struct UART_BT_HCIDUMP_CHANNELS {
    /* (connection handle, channel identifier, direction: non-zero compares the local
     * identifier, 0 the remote one) the connection-oriented channel (0 to 7), or 255 (idle:
     * 255). */
    uint8_t (*findChannel)(uint16_t handle, uint16_t cid, uint32_t local);
    /* (channel index) the protocol/service multiplexer of the channel (idle: 0). */
    uint16_t (*channelPsm)(uint8_t channel);
} UART_BT_HCIDUMP_CHANNELS;

void UART_Bt_Hcidump_RegisterChannels(const UART_BT_HCIDUMP_CHANNELS *channels); /* NULL removes */
/* In force; UART_Bt_Hcidump_IdleChannels when none is. */
const UART_BT_HCIDUMP_CHANNELS *UART_Bt_Hcidump_Channels(void);
extern const UART_BT_HCIDUMP_CHANNELS UART_Bt_Hcidump_IdleChannels;
}
