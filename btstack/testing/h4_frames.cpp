/*
 * Builds H4 packets and cuts a byte stream back into them. The builders put the type byte, the
 * little-endian opcode or handle and the length ahead of the data; the deframer collects bytes
 * until header and announced payload are there, keeping an unfinished packet between feeds. Bytes
 * that start no packet are handed out before the packet that follows them, so the pieces keep the
 * stream's order.
 */
#include "h4_frames.h"

namespace azurn_testing
{
namespace
{

void put16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Header length and payload length of a packet of that type, once the header is there.
size_t header_size(uint8_t type)
{
    switch (static_cast<H4Type>(type)) {
    case H4Type::Command:
    case H4Type::Sco:
        return 4;
    case H4Type::Acl:
        return 5;
    case H4Type::Event:
        return 3;
    }
    // Zero marks a byte that is no packet type; feed() relies on it to find raw bytes.
    return 0;
}

size_t payload_size(const Bytes &p)
{
    // ACL has a 16-bit length; in the other types it is the header's last byte.
    if (static_cast<H4Type>(p[0]) == H4Type::Acl)
        return p[3] | (p[4] << 8);
    return p[header_size(p[0]) - 1];
}

} // namespace

Bytes h4_command(uint16_t opcode, const Bytes &params)
{
    Bytes out{static_cast<uint8_t>(H4Type::Command)};
    put16(out, opcode);
    // The length field is one byte, so params may hold at most 255 bytes.
    out.push_back(static_cast<uint8_t>(params.size()));
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

Bytes h4_event(uint8_t code, const Bytes &params)
{
    Bytes out{static_cast<uint8_t>(H4Type::Event), code, static_cast<uint8_t>(params.size())};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

Bytes h4_acl(uint16_t handle, const Bytes &data)
{
    Bytes out{static_cast<uint8_t>(H4Type::Acl)};
    put16(out, handle);
    put16(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes h4_sco(uint16_t handle, const Bytes &data)
{
    Bytes out{static_cast<uint8_t>(H4Type::Sco)};
    put16(out, handle);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void H4Deframer::feed(const uint8_t *data, size_t length, const std::function<void(H4Piece)> &out)
{
    Bytes raw;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (partial_.empty() && header_size(byte) == 0) {
            raw.push_back(byte);
            continue;
        }
        if (!raw.empty()) {
            out(H4Piece{true, std::move(raw)});
            raw.clear();
        }
        partial_.push_back(byte);
        const size_t header = header_size(partial_[0]);
        // The header test must come first, because payload_size() reads the length bytes. Event 04
        // 0E 01 00 is complete at 3 + 1 = 4 bytes.
        if (partial_.size() >= header && partial_.size() == header + payload_size(partial_)) {
            out(H4Piece{false, std::move(partial_)});
            partial_.clear();
        }
    }
    if (!raw.empty())
        out(H4Piece{true, std::move(raw)});
}

uint16_t h4_opcode(const Bytes &packet)
{
    return static_cast<uint16_t>(packet[1] | (packet[2] << 8));
}

Bytes h4_params(const Bytes &packet)
{
    return Bytes(packet.begin() + 4, packet.end());
}

} // namespace azurn_testing
