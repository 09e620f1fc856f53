/*
 * Works out the address a relay advertises with by replaying its recorded HCI traffic. One pass
 * over the records keeps the latest public address, random address and own address type; the type
 * then decides which of them is reported. A random address is also classified by its top bits and
 * compared with the public one.
 */
#include "relay_address.h"

#include <cstdio>
#include <optional>

namespace sim_h4
{

namespace
{

using azurn_testing::Bytes;
using azurn_testing::HciRecord;

constexpr uint16_t kReadBdAddr = 0x1009;
constexpr uint16_t kSetRandomAddress = 0x2005;
constexpr uint16_t kSetAdvertisingParameters = 0x2006;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr size_t kOwnAddressType = 5; // in the advertising parameters
constexpr uint8_t kStaticTop = 0xC0;

using Address = std::optional<Bytes>;

// Most significant byte first, as addresses are written; HCI carries them the other way round.
std::string text(const Bytes &a)
{
    // Six pairs of digits, five colons and the closing null make 18. The callers pass six bytes,
    // as both sources of an address ensure.
    char out[18];
    std::snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1],
                  a[0]);
    return out;
}

// The six address bytes of a successful Read BD_ADDR's Command Complete.
Address read_bd_addr(const HciRecord &r)
{
    const Bytes &b = r.bytes;
    // Byte 0 is the H4 packet type, 1 the event code, 4 and 5 the opcode low byte first (09 10 for
    // 0x1009), 6 the status; the address fills 7 to 12, hence at least 13 bytes.
    if (r.kind != HciRecord::Kind::Event || b.size() < 13 || b[1] != kCommandComplete ||
        (b[4] | b[5] << 8) != kReadBdAddr || b[6] != 0)
        return std::nullopt;
    return Bytes(b.begin() + 7, b.begin() + 13);
}

std::string random_kind(const Bytes &random, const Address &public_address)
{
    // The top two bits of the most significant byte, stored last, give the kind: 0x7A & 0xC0 is
    // 0x40, resolvable private.
    switch (random[5] & kStaticTop) {
    case kStaticTop:
        break;
    case 0x40:
        return "resolvable private";
    case 0x00:
        return "non-resolvable private";
    default:
        return "random of a reserved kind";
    }
    if (!public_address)
        return "static random";
    Bytes from_public = *public_address;
    // For example, a public address starting with 66 becomes one starting with E6, as 0x66 | 0xC0
    // is 0xE6.
    from_public[5] |= kStaticTop;
    if (from_public == random)
        return "static random: the public address " + text(*public_address) +
               " with its top bits set";
    return "static random, made by the stack; the public address: " + text(*public_address);
}

} // namespace

std::string relay_address(const std::vector<HciRecord> &records)
{
    Address public_address, random;
    // Stays -1 until advertising parameters are seen, since 0 already means public.
    int own_type = -1;
    for (const HciRecord &r : records) {
        if (const Address a = read_bd_addr(r))
            public_address = a;
        if (r.kind != HciRecord::Kind::Command || r.dir != HciRecord::Dir::ToController)
            continue;
        const Bytes params = azurn_testing::h4_params(r.bytes);
        if (r.opcode == kSetRandomAddress && params.size() == 6)
            random = params;
        else if (r.opcode == kSetAdvertisingParameters && params.size() > kOwnAddressType)
            own_type = params[kOwnAddressType];
    }
    switch (own_type) {
    case -1:
        return {};
    case 0:
        return public_address ? text(*public_address) + " (public)" : "public, unread";
    case 1:
        return random ? text(*random) + " (" + random_kind(*random, public_address) + ")"
                      : "random, never set";
    default:
        return "a private address the controller makes";
    }
}

} // namespace sim_h4
