// A datagram from the flight program through the relay's loopback parser: every frame it gives
// fits a notification and lies inside the datagram.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "loopback_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > NETWORK_DATAGRAM_MAX + 1)
        return 0;
    // A copy of the datagram's exact size, so that a read past it is caught.
    uint8_t *datagram = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
    memcpy(datagram, data, size);
    const uint8_t *cursor = datagram;
    int32_t remaining = static_cast<int32_t>(size);
    NETWORK_frame_t frame;
    while (APP_UDP_parse_data(&frame, &cursor, &remaining) == APP_UDP_PARSE_FRAME) {
        if (frame.size < NETWORK_FRAME_HEADER_SIZE ||
            frame.size - NETWORK_FRAME_HEADER_SIZE > NETWORK_FRAME_BLE_PAYLOAD_MAX)
            abort();
        if (remaining < 0 || cursor + remaining != datagram + size)
            abort();
    }
    free(datagram);
    return 0;
}
