/*
 * Defines the fallback record that refuses every request, so SDP can ask for a channel before any
 * registration.
 */
#include "bt_sdp_hidden_channel.h"

#include "azurn_record.h"

extern "C" const BTS_HIDDEN_CHANNEL BtS_IdleHiddenChannel = {
    [](uint8_t) { return 0u; },
    [](uint8_t) { return 0u; },
    []() -> uint16_t { return 0xFFFF; },
};

AZURN_RECORD_CALLS(BTS_HIDDEN_CHANNEL, BtS_RegisterHiddenChannel, BtS_HiddenChannel,
                   BtS_IdleHiddenChannel)
