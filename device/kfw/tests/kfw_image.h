// A small generator of KFW files for tests, written from the format alone (none of the
// reader's code): little-endian words laid out by hand, CRCs from the system's cksum tool.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kfw_testing
{

struct Section {
    Section(uint32_t t, std::string d, uint32_t u = 0)
        : type(t), data(std::move(d)), uncompressed(u)
    {
    }
    uint32_t type;
    std::string data;             // stored bytes
    uint32_t uncompressed = 0;    // non-zero: data is a zlib stream of this many bytes
    std::optional<uint32_t> size; // declared size, when it must differ from data's
    std::optional<uint32_t> crc;  // declared data CRC, when it must be wrong
};

struct Image {
    std::string magic = "KFW!";
    uint32_t format = 13;
    uint32_t header_size = 56;
    uint32_t section_header_size = 20;
    uint32_t version[4] = {1, 2, 3, 4};
    std::optional<uint32_t> file_size; // declared, when it must differ from the real one
    std::optional<uint32_t> file_crc;  // declared, when it must be wrong
    std::vector<Section> sections;

    std::string build() const;
};

// The value cksum prints for bytes.
uint32_t cksum(const std::string &bytes);
// bytes as a zlib stream.
std::string deflated(const std::string &bytes);
// Writes value little-endian at offset at.
void put_word(std::string &bytes, size_t at, uint32_t value);

} // namespace kfw_testing
