/*
 * Cuts a received datagram into frames, one per call. The position lives in the caller's cursor
 * and remaining count, so the caller calls again with the same two variables until the result is
 * no longer APP_UDP_PARSE_FRAME. The frame is written only with that result.
 */
#include "loopback_frame.h"

#include "relay_log.h"

#include <string.h>

namespace
{

// Built byte by byte, so neither alignment nor the host's byte order matters: 19 00 00 00 gives
// 25.
uint32_t read_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int APP_UDP_parse_data(NETWORK_frame_t *frame, const uint8_t **cursor,
                                  int32_t *remaining)
{
    for (;;) {
        if (*remaining == 0)
            return APP_UDP_PARSE_END;
        if (*remaining < NETWORK_FRAME_HEADER_SIZE) {
            RELAY_LOG(RELAY_LOG_ERROR,
                      "APP_UDP_parse_data : size of data error not enough data for heading "
                      "values\n size : %d\n",
                      *remaining);
            return APP_UDP_PARSE_ABANDON;
        }
        if (*remaining > NETWORK_DATAGRAM_MAX) {
            RELAY_LOG(RELAY_LOG_ERROR, "APP_UDP_parse_data : size of data error too much data\n");
            return APP_UDP_PARSE_ABANDON;
        }
        const uint8_t *p = *cursor;
        // The header check above guarantees that bytes 3 to 6 exist.
        const uint32_t size = read_le32(p + 3);
        // The size is checked before anything is copied: the frame buffer holds 21 payload bytes.
        if (size < NETWORK_FRAME_HEADER_SIZE) {
            RELAY_LOG(RELAY_LOG_ERROR,
                      "APP_UDP_parse_data : size of data error frame size %u below its header\n",
                      size);
            return APP_UDP_PARSE_ABANDON;
        }
        if (size > static_cast<uint32_t>(*remaining)) {
            RELAY_LOG(RELAY_LOG_ERROR, "APP_UDP_parse_data : size of data error not enough data\n");
            return APP_UDP_PARSE_ABANDON;
        }
        *cursor = p + size;
        *remaining -= static_cast<int32_t>(size);
        const uint32_t payload = size - NETWORK_FRAME_HEADER_SIZE;
        // The limit is the BLE payload, not the buffer's room: size 25 leaves 18 bytes and passes,
        // size 26 leaves 19 and is skipped. The cursor has already moved, so the loop goes on with
        // the next frame.
        if (payload > NETWORK_FRAME_BLE_PAYLOAD_MAX) {
            RELAY_LOG(RELAY_LOG_ERROR,
                      "APP_UDP_parse_data : frame of %u payload bytes dropped, at most %d fit\n",
                      payload, NETWORK_FRAME_BLE_PAYLOAD_MAX);
            continue;
        }
        frame->type = p[0];
        frame->id = p[1];
        frame->seq = p[2];
        frame->size = size;
        memcpy(frame->data, p + NETWORK_FRAME_HEADER_SIZE, payload);
        return APP_UDP_PARSE_FRAME;
    }
}
