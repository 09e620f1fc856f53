/*
 * Computes the CRC of the POSIX cksum command, either in one call or piecewise through start, cont
 * and end. Both ways feed the data bytes, then the length's bytes, and complement the result. The
 * caller keeps the running CRC and byte count between calls.
 */
#include "ozl/posix_crc.h"

#include <array>

namespace
{

constexpr uint32_t polynomial = 0x04C11DB7u;

// Entry i is the remainder of byte i after eight shifts, top bit first. For i = 1 the bit reaches
// the top after seven shifts and the eighth leaves the polynomial itself, 0x04C11DB7.
constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ polynomial : crc << 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

inline uint32_t feed(uint32_t crc, uint8_t byte)
{
    return crc_table[(crc >> 24) ^ byte] ^ (crc << 8);
}

uint32_t feed_bytes(uint32_t crc, const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        crc = feed(crc, bytes[i]);
    return crc;
}

} // namespace

extern "C" void sup_posix_crc_start(uint32_t *crc, uint32_t *count)
{
    *crc = 0;
    *count = 0;
}

extern "C" uint32_t sup_posix_crc_cont(uint32_t *crc, uint32_t *count, const void *data,
                                       int32_t length)
{
    const uint32_t before = *count;
    // A zero or negative length leaves both CRC and count unchanged.
    if (length > 0) {
        *crc = feed_bytes(*crc, static_cast<const uint8_t *>(data), static_cast<size_t>(length));
        *count += static_cast<uint32_t>(length);
    }
    return before;
}

extern "C" uint32_t sup_posix_crc_cont1(uint32_t *crc, uint32_t *count, uint8_t byte)
{
    const uint32_t before = *count;
    *crc = feed(*crc, byte);
    *count += 1;
    return before;
}

extern "C" uint32_t sup_posix_crc_end(uint32_t *crc, uint32_t count)
{
    uint32_t value = *crc;
    // Feeds the length low byte first without leading zeros: 300 (0x12C) gives 0x2C, then 0x01,
    // and 0 feeds nothing.
    for (uint32_t left = count; left != 0; left >>= 8)
        value = feed(value, static_cast<uint8_t>(left & 0xFF));
    *crc = ~value;
    return *crc;
}

extern "C" uint32_t sup_posix_crc(const void *data, size_t length)
{
    uint32_t crc = feed_bytes(0, static_cast<const uint8_t *>(data), length);
    // cksum feeds the full length, not a 32-bit truncation of it.
    for (size_t left = length; left != 0; left >>= 8)
        crc = feed(crc, static_cast<uint8_t>(left & 0xFF));
    return ~crc;
}
