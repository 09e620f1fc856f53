// The data channels' CRC: CRC-32 of IEEE 802.3, reflected, all ones in, complemented out.
#include "tqmx/rt_data.h"

#include <array>

namespace
{

const std::array<uint32_t, 256> &crc_table()
{
    // The first call builds the table; C++ initialises a function-local static once even when
    // several threads arrive together, and later calls only read it.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

extern "C" TQMX_API uint32_t compute_eec(const void *data, uint32_t length)
{
    const auto &table = crc_table();
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC is reflected, so bits leave at the low end and the low byte picks the table entry.
    for (uint32_t i = 0; i < length; ++i)
        crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}
