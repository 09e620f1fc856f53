/* How the Broadcom driver builds and queues its commands. */
#pragma once

#include <stdint.h>

inline void BtHBroadcomPut32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

extern "C" {
/* The parameter bytes in a new command buffer, queued on the host's controller; without a
 * buffer the soft assertion and nothing sent. 1 when queued. */
uint32_t BtHBroadcomSend(uint16_t opcode, const uint8_t *params, uint32_t length);
}
