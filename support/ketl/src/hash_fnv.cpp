/*
 * Computes 32-bit and 64-bit FNV-1a hashes, XORing each byte in before a multiplication that
 * wraps.
 */
#include "ketl/ketl_hash.h"

namespace
{
constexpr uint32_t kPrime32 = 16777619u;
constexpr uint64_t kPrime64 = 0x100000001B3ull;
} // namespace

extern "C" {

// Passing one call's result as the next start hashes split data as one run; a zero length returns
// start unchanged.
uint32_t KETL_CHARSET_HashFNV32(uint32_t start, const void *bytes, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        start = (start ^ p[i]) * kPrime32;
    return start;
}

uint64_t KETL_CHARSET_HashFNV64(uint64_t start, const void *bytes, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        start = (start ^ p[i]) * kPrime64;
    return start;
}
}
