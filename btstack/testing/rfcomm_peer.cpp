// The tests' RFCOMM peer codec. Its FCS table is generated here from the polynomial.
#include "rfcomm_peer.h"

#include <array>

namespace azurn_testing
{

namespace
{

// Each entry is the byte after eight right shifts, with 0xE0, the bit-reversed polynomial, mixed
// in whenever a 1 falls out. Byte 1 becomes E0, 70, 38, 1C, 0E, 07, E3 and finally 0x91.
std::array<uint8_t, 256> make_table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? (c >> 1) ^ 0xE0u : c >> 1;
        t[i] = static_cast<uint8_t>(c);
    }
    return t;
}

const std::array<uint8_t, 256> &table()
{
    static const std::array<uint8_t, 256> t = make_table();
    return t;
}

// Control values are kept without P/F, which basic and uih add: SABM goes out as 0x3F. parse
// clears the bit again before comparing.
constexpr uint8_t kSabm = 0x2F, kUa = 0x63, kDm = 0x0F, kDisc = 0x43, kUih = 0xEF, kPf = 0x10;

} // namespace

uint8_t RfcommPeer::fcs(const uint8_t *bytes, size_t n)
{
    uint8_t f = 0xFF;
    for (size_t i = 0; i < n; ++i)
        f = table()[f ^ bytes[i]];
    return static_cast<uint8_t>(0xFF - f);
}

// C/R depends on both role and direction. On DLCI 2 an initiator's command gives 0x0B and its
// response 0x09; a non-initiator has them swapped. The DLCI must be below 64 to fit.
uint8_t RfcommPeer::address(uint8_t dlci, bool command) const
{
    const bool cr = command ? initiator_ : !initiator_;
    return static_cast<uint8_t>((dlci << 2) | (cr ? 2 : 0) | 1);
}

Bytes RfcommPeer::basic(uint8_t dlci, uint8_t control, bool command) const
{
    Bytes f = {address(dlci, command), static_cast<uint8_t>(control | kPf), 0x01};
    f.push_back(fcs(f.data(), 3));
    return f;
}

Bytes RfcommPeer::sabm(uint8_t dlci) const
{
    return basic(dlci, kSabm, true);
}

Bytes RfcommPeer::ua(uint8_t dlci) const
{
    return basic(dlci, kUa, false);
}

Bytes RfcommPeer::dm(uint8_t dlci) const
{
    return basic(dlci, kDm, false);
}

Bytes RfcommPeer::disc(uint8_t dlci) const
{
    return basic(dlci, kDisc, true);
}

Bytes RfcommPeer::uih(uint8_t dlci, const Bytes &payload, int credits) const
{
    Bytes f = {address(dlci, true), static_cast<uint8_t>(credits >= 0 ? kUih | kPf : kUih)};
    const size_t n = payload.size();
    if (n < 128) {
        f.push_back(static_cast<uint8_t>(n * 2 + 1));
    } else {
        // Low 7 bits first, with the lowest bit clear to announce a second byte: 200 becomes 0x90,
        // 0x01. The credit byte isn't counted, and two bytes hold at most 32767.
        f.push_back(static_cast<uint8_t>((n & 0x7F) * 2));
        f.push_back(static_cast<uint8_t>(n >> 7));
    }
    if (credits >= 0)
        f.push_back(static_cast<uint8_t>(credits));
    f.insert(f.end(), payload.begin(), payload.end());
    // For UIH the FCS covers address and control only, unlike the three bytes in basic.
    f.push_back(fcs(f.data(), 2));
    return f;
}

// type comes with its lowest bit set and C/R clear, so 0x81 is sent as 0x83 for a command. The
// single length byte limits values to 127 bytes.
Bytes RfcommPeer::mcc(uint8_t type, bool command, const Bytes &values) const
{
    Bytes body = {static_cast<uint8_t>(type | (command ? 2 : 0)),
                  static_cast<uint8_t>(values.size() * 2 + 1)};
    body.insert(body.end(), values.begin(), values.end());
    return uih(0, body);
}

Bytes RfcommPeer::pn(bool command, uint8_t dlci, uint8_t icl, uint16_t n1, uint8_t k) const
{
    return mcc(
        0x81, command,
        {dlci, icl, 0, 0, static_cast<uint8_t>(n1 & 0xFF), static_cast<uint8_t>(n1 >> 8), 0, k});
}

Bytes RfcommPeer::msc(bool command, uint8_t dlci, uint8_t signals) const
{
    return mcc(0xE1, command, {static_cast<uint8_t>((dlci << 2) | 3), signals});
}

// Early returns leave wellFormed false but keep the fields read so far, so check it before using
// the rest.
RfcommFrame RfcommPeer::parse(const Bytes &f, bool creditFlow)
{
    RfcommFrame r;
    if (f.size() < 4)
        return r;
    r.dlci = f[0] >> 2;
    r.cr = (f[0] & 2) != 0;
    r.pf = (f[1] & kPf) != 0;
    r.control = static_cast<uint8_t>(f[1] & ~kPf);
    size_t header = 3;
    size_t length = f[2] >> 1;
    if ((f[2] & 1) == 0) {
        if (f.size() < 5)
            return r;
        length += static_cast<size_t>(f[3]) * 128;
        header = 4;
    }
    // The size checks above guarantee this byte exists: at least 4 bytes for a 3-byte header, 5
    // for a 4-byte one. Counting it as header keeps the exact size test below right.
    if (r.control == kUih && r.pf && creditFlow) {
        r.hasCredits = true;
        r.credits = f[header];
        ++header;
    }
    if (f.size() != header + length + 1)
        return r;
    const size_t covered = r.control == kUih ? 2 : 3;
    if (fcs(f.data(), covered) != f.back())
        return r;
    r.payload.assign(f.begin() + static_cast<long>(header), f.end() - 1);
    r.wellFormed = true;
    if (r.control == kUih && r.dlci == 0 && r.payload.size() >= 2) {
        r.mccType = static_cast<uint8_t>(r.payload[0] & ~2);
        r.mccCommand = (r.payload[0] & 2) != 0;
        r.mccValues.assign(r.payload.begin() + 2, r.payload.end());
    }
    return r;
}

} // namespace azurn_testing
