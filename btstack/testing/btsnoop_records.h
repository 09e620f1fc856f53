// The records of a btsnoop capture as the stack writes it (every number big-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace azurn_testing
{

struct BtsnoopRecord {
    uint32_t original, included, flags, drops;
    uint64_t stamp;   // microseconds
    std::string data; // the packet, H4 type byte first
};

inline uint32_t btsnoop_be32(const std::string &s, size_t at)
{
    return static_cast<uint32_t>(
        static_cast<uint8_t>(s[at]) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
        static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]));
}

// The records of a btsnoop file after its 16-byte header.
inline std::vector<BtsnoopRecord> btsnoop_records(const std::string &file)
{
    std::vector<BtsnoopRecord> out;
    for (size_t at = 16; at + 24 <= file.size();) {
        BtsnoopRecord r{btsnoop_be32(file, at),
                        btsnoop_be32(file, at + 4),
                        btsnoop_be32(file, at + 8),
                        btsnoop_be32(file, at + 12),
                        (uint64_t{btsnoop_be32(file, at + 16)} << 32) | btsnoop_be32(file, at + 20),
                        {}};
        r.data = file.substr(at + 24, r.included);
        at += 24 + r.included;
        out.push_back(r);
    }
    return out;
}

} // namespace azurn_testing
