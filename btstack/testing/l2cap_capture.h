// A Bluetooth capture a standard protocol analyser reads: pcap of H4 packets with a direction
// word (link type 201), each frame one ACL packet on handle 1 carrying one L2CAP frame.
#pragma once

#include "h4_frames.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace azurn_testing
{

struct CapturedFrame {
    bool sent; // by the stack
    Bytes l2cap;
};

inline void capture_put_le16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// An L2CAP frame: length, channel id, payload.
inline Bytes l2cap_frame(uint16_t cid, const Bytes &payload)
{
    Bytes b;
    capture_put_le16(b, static_cast<uint32_t>(payload.size()));
    capture_put_le16(b, cid);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// false when the file cannot be written.
inline bool write_l2cap_capture(const std::string &path, const std::vector<CapturedFrame> &frames)
{
    Bytes file = {0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0,   0, 0, 0,
                  0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 201, 0, 0, 0};
    uint32_t t = 0;
    for (const CapturedFrame &f : frames) {
        Bytes acl = {0, 0, 0, static_cast<uint8_t>(f.sent ? 0 : 1), 0x02, 0x01, 0x20};
        capture_put_le16(acl, static_cast<uint32_t>(f.l2cap.size()));
        acl.insert(acl.end(), f.l2cap.begin(), f.l2cap.end());
        for (uint32_t v :
             {++t, 0u, static_cast<uint32_t>(acl.size()), static_cast<uint32_t>(acl.size())}) {
            capture_put_le16(file, v & 0xFFFF);
            capture_put_le16(file, v >> 16);
        }
        file.insert(file.end(), acl.begin(), acl.end());
    }
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
    return fclose(out) == 0 && written;
}

} // namespace azurn_testing
