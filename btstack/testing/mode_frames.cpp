/*
 * Builds and takes apart L2CAP frames as byte vectors, with 16-bit fields low byte first. The
 * single-frame builders assemble a body and pass it to with_header, which adds length, channel
 * and, where asked, the checksum. parse_mode_frame does the reverse for I- and S-frames. A frame
 * does not say whether it carries a checksum, so the caller passes the same fcs choice to both
 * sides.
 */
#include "mode_frames.h"

namespace azurn_testing
{

namespace
{

void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get16(const Bytes &b, size_t at)
{
    // No bounds check: the caller makes sure that at + 1 lies inside b.
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

Bytes with_header(uint16_t cid, const Bytes &body, bool fcs)
{
    Bytes f;
    // The length leaves out the 4 header bytes but counts the FCS: an S-frame's 2-byte body with
    // FCS gives 4, in a frame of 8 bytes.
    put16(f, static_cast<uint16_t>(body.size() + (fcs ? 2 : 0)));
    put16(f, cid);
    f.insert(f.end(), body.begin(), body.end());
    // Computed last because the FCS also covers the header, length included.
    if (fcs)
        put16(f, l2cap_fcs(f));
    return f;
}

} // namespace

uint16_t l2cap_fcs(const Bytes &bytes)
{
    // The single byte 0x01 gives 0xC0C1; no bytes give 0.
    uint16_t crc = 0;
    for (uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ (byte >> bit)) & 1) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (mix)
                crc ^= 0xA001;
        }
    }
    return crc;
}

Bytes kframe(uint16_t cid, const Bytes &payload, std::optional<uint16_t> sduLength)
{
    Bytes body;
    if (sduLength)
        put16(body, *sduLength);
    body.insert(body.end(), payload.begin(), payload.end());
    return with_header(cid, body, false);
}

std::vector<Bytes> kframes(uint16_t cid, const Bytes &sdu, size_t mps)
{
    std::vector<Bytes> out;
    size_t at = 0;
    bool first = true;
    // The body runs at least once, so an empty SDU still yields one frame with length 0.
    do {
        // The SDU length takes 2 bytes of the first frame, so mps must be at least 2. With mps 10,
        // 25 bytes split into 8, 10 and 7.
        const size_t room = first ? mps - 2 : mps;
        const size_t n = std::min(room, sdu.size() - at);
        const Bytes part(sdu.begin() + static_cast<long>(at),
                         sdu.begin() + static_cast<long>(at + n));
        out.push_back(first ? kframe(cid, part, static_cast<uint16_t>(sdu.size()))
                            : kframe(cid, part));
        at += n;
        first = false;
    } while (at < sdu.size());
    return out;
}

Bytes iframe(uint16_t cid, const IFrame &i, bool fcs)
{
    Bytes body;
    // Bit 0 stays clear, which marks an I-frame. txSeq 5, reqSeq 3 and Start without f give
    // 0x430A.
    put16(body, static_cast<uint16_t>((i.txSeq & 0x3F) << 1 | (i.f ? 1 : 0) << 7 |
                                      (i.reqSeq & 0x3F) << 8 | static_cast<uint16_t>(i.sar) << 14));
    if (i.sduLength)
        put16(body, *i.sduLength);
    body.insert(body.end(), i.payload.begin(), i.payload.end());
    return with_header(cid, body, fcs);
}

Bytes sframe(uint16_t cid, const SFrame &s, bool fcs)
{
    Bytes body;
    // Bit 0 set marks an S-frame: RNR with reqSeq 3 gives 0x0309.
    put16(body,
          static_cast<uint16_t>(1 | static_cast<uint16_t>(s.function) << 2 | (s.p ? 1 : 0) << 4 |
                                (s.f ? 1 : 0) << 7 | (s.reqSeq & 0x3F) << 8));
    return with_header(cid, body, fcs);
}

std::optional<ModeFrame> parse_mode_frame(const Bytes &frame, bool fcs)
{
    const size_t trailer = fcs ? 2 : 0;
    // The size test comes first, so the reads below stay within header and control field and the
    // subtraction cannot wrap.
    if (frame.size() < 6 + trailer || get16(frame, 0) != frame.size() - 4)
        return std::nullopt;
    if (fcs && l2cap_fcs(Bytes(frame.begin(), frame.end() - 2)) != get16(frame, frame.size() - 2))
        return std::nullopt;
    ModeFrame m;
    m.cid = get16(frame, 2);
    const uint16_t control = get16(frame, 4);
    const size_t end = frame.size() - trailer;
    if ((control & 1) != 0) {
        if (end != 6)
            return std::nullopt;
        m.supervisory = true;
        m.s = {static_cast<Supervisory>(control >> 2 & 3),
               static_cast<uint8_t>(control >> 8 & 0x3F), (control >> 4 & 1) != 0,
               (control >> 7 & 1) != 0};
        return m;
    }
    m.i.txSeq = static_cast<uint8_t>(control >> 1 & 0x3F);
    m.i.reqSeq = static_cast<uint8_t>(control >> 8 & 0x3F);
    m.i.f = (control >> 7 & 1) != 0;
    m.i.sar = static_cast<Sar>(control >> 14);
    size_t at = 6;
    // Decided by SAR alone, whereas iframe writes the length whenever sduLength is set; a frame
    // survives the round trip only if Start and sduLength go together.
    if (m.i.sar == Sar::Start) {
        if (end < 8)
            return std::nullopt;
        m.i.sduLength = get16(frame, 6);
        at = 8;
    }
    m.i.payload.assign(frame.begin() + static_cast<long>(at),
                       frame.begin() + static_cast<long>(end));
    return m;
}

} // namespace azurn_testing
