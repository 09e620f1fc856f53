/* RFCOMM's hidden server channel, the one the dynamic RFCOMM record carries: the connection
 * API registers this record at its init and SDP reserves and frees the channel through the
 * record in force; with none registered (idle) no channel can be had. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTS_HIDDEN_CHANNEL {
    /* Reserves that channel; 1, 0 when it is taken or not the hidden one (idle: 0). */
    uint32_t (*reserve)(uint8_t channel);
    /* Frees it; 1, 0 for a channel that is not the hidden one (idle: 0). */
    uint32_t (*release)(uint8_t channel);
    /* Reserves the hidden channel: its number, 0xFFFF when it is taken (idle: 0xFFFF). */
    uint16_t (*allocate)(void);
} BTS_HIDDEN_CHANNEL;

void BtS_RegisterHiddenChannel(const BTS_HIDDEN_CHANNEL *channel); /* NULL removes */
/* In force; BtS_IdleHiddenChannel when none is. */
const BTS_HIDDEN_CHANNEL *BtS_HiddenChannel(void);
extern const BTS_HIDDEN_CHANNEL BtS_IdleHiddenChannel;
}
