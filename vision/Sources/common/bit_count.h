#pragma once

#include <stdint.h>

// Set bits of a 16-bit mask by table: the board's processor has no population-count
// instruction, and libgcc's generic routine costs several times as much.
inline int32_t vis2_bit_count16(uint32_t mask)
{
    struct Table {
        uint8_t counts[256];
        constexpr Table() : counts()
        {
            for (int v = 0; v < 256; v++)
                counts[v] = uint8_t((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1) +
                                    ((v >> 4) & 1) + ((v >> 5) & 1) + ((v >> 6) & 1) + (v >> 7));
        }
    };
    static constexpr Table table;
    return table.counts[mask & 0xff] + table.counts[(mask >> 8) & 0xff];
}
