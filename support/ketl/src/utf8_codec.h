// Lead-byte classes shared by the UTF-8 functions.
#pragma once

#include <stdint.h>

namespace ketl
{
inline bool is_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes announced by a lead byte, tested from the longest class down; anything below 0xC0 is
// a one-byte character.
inline uint32_t sequence_length(uint8_t lead)
{
    if ((lead & 0xF0) == 0xF0)
        return 4;
    if ((lead & 0xE0) == 0xE0)
        return 3;
    if ((lead & 0xC0) == 0xC0)
        return 2;
    return 1;
}
} // namespace ketl
