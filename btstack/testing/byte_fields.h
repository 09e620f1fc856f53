// Little-endian fields of the frames the tests build and read, and their joining.
#pragma once

#include "h4_frames.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace azurn_testing
{

inline Bytes u16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// The field at `at`, 0 when the bytes end before it.
inline uint16_t at16(const Bytes &b, size_t at)
{
    return b.size() >= at + 2 ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes cat(Bytes head, const Bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace azurn_testing
