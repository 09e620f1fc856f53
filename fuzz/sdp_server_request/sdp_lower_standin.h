// SDP's lower edge for the SDP fuzz targets: channels open at once, writes are dropped, no
// timer is armed, users 0 to 7 are started; quiet under SDP's log tags.
#pragma once

#include "bt_sdp_client.h"
#include "bt_sdp_lower.h"
#include "ozl/ozl_log_dyn.h"

#include <cstdint>
#include <initializer_list>

namespace sdp_fuzz
{

// User n has first byte n + 1 and zeros after it; the lookups below rely on this and compare no
// other byte.
inline uint8_t addresses[8][6] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
inline uint8_t *read_buffer;
inline uint16_t out_mtu = 672;
inline uint16_t role;
inline uint8_t hidden_scn;

// The entries are matched by position, so their order must follow the fields of BtS_Lower.
inline const BtS_Lower kLower = {
    [](const uint8_t *, uint16_t, const void *) -> uint8_t { return 0; },
    [](uint8_t) {},
    [](uint8_t, uint16_t, uint8_t *) -> uint32_t { return 0; },
    [](uint8_t) -> uint32_t { return 1; },
    [](uint8_t, uint16_t, uint8_t *buffer) { read_buffer = buffer; },
    [](uint8_t) -> uint16_t { return out_mtu; },
    [](uint8_t) -> uint16_t { return role; },
    [](uint8_t) -> const uint8_t * { return addresses[1]; },
    [](const uint8_t *a) -> uint16_t {
        // First byte 3 gives user 2; null or a byte outside 1 to 8 gives 0xFFFF.
        return a != nullptr && a[0] >= 1 && a[0] <= 8 ? a[0] - 1 : 0xFFFF;
    },
    [](uint16_t user) -> const uint8_t * { return user < 8 ? addresses[user] : nullptr; },
    [](uint16_t user) -> uint32_t { return user < 8 ? 1 : 0; },
    [](const uint8_t *a) -> uint16_t { return a[0] - 1; },
    [](uint16_t) -> uint32_t { return 0; },
    [](uint16_t) -> uint32_t { return 0; },
    [](const uint8_t *, uint32_t, uint32_t) {},
    []() -> uint32_t { return 0; },
    [](uint8_t channel) -> uint32_t {
        // Only channel 21 can be taken, and only once: a second call returns 0 until the next
        // callback clears hidden_scn.
        return channel == 21 && hidden_scn == 0 ? (hidden_scn = 1) : 0;
    },
    [](uint8_t channel) -> uint32_t {
        // Clears the mark whatever the channel, but returns 1 only from 21 up.
        hidden_scn = 0;
        return channel >= 21 ? 1 : 0;
    },
    []() -> uint16_t { return 0xFFFF; },
    []() {},
    [](sup_timer_callback, uint32_t, uint32_t) -> int32_t { return -1; },
    [](int32_t) {},
};

inline void install()
{
    // The tags are silenced first, so that BtS_Init is quiet too.
    for (const char *tag : {"rt_post", "BT_LOG", "BT_TIMER", "BT_HCI"})
        ozl_log_dyn_set_level(tag, -1);
    BtS_SetLower(&kLower);
    BtS_Init();
}

} // namespace sdp_fuzz
