// The scripted peer's codec of the L2CAP channel modes, written from the Core's frame tables
// and sharing no code with the stack: K-frames of LE credit-based channels (the first one of
// an SDU with its length), and I- and S-frames of enhanced retransmission and streaming with
// their 16-bit control field, SAR, SDU length and FCS.
#pragma once

#include "h4_frames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace azurn_testing
{

// The CRC-16 of the L2CAP frames (polynomial 0x8005 reflected, initial 0), bit by bit.
uint16_t l2cap_fcs(const Bytes &bytes);

// K-frames carrying one SDU, each a whole L2CAP frame (basic header first), MPS bytes of
// information payload each.
std::vector<Bytes> kframes(uint16_t cid, const Bytes &sdu, size_t mps);
// One K-frame: the SDU length (when given) then the payload.
Bytes kframe(uint16_t cid, const Bytes &payload, std::optional<uint16_t> sduLength = std::nullopt);

enum class Sar : uint8_t { Unsegmented = 0, Start = 1, End = 2, Continuation = 3 };
enum class Supervisory : uint8_t { RR = 0, REJ = 1, RNR = 2, SREJ = 3 };

struct IFrame {
    uint8_t txSeq = 0;
    uint8_t reqSeq = 0;
    Sar sar = Sar::Unsegmented;
    bool f = false;
    std::optional<uint16_t> sduLength; // start frames
    Bytes payload;
};
struct SFrame {
    Supervisory function = Supervisory::RR;
    uint8_t reqSeq = 0;
    bool p = false;
    bool f = false;
};

// Whole frames, with the FCS when fcs is set.
Bytes iframe(uint16_t cid, const IFrame &frame, bool fcs);
Bytes sframe(uint16_t cid, const SFrame &frame, bool fcs);

// A frame the stack sent, taken apart; nullopt when it is malformed or its FCS is wrong.
struct ModeFrame {
    uint16_t cid = 0;
    bool supervisory = false;
    IFrame i;
    SFrame s;
};
std::optional<ModeFrame> parse_mode_frame(const Bytes &frame, bool fcs);

} // namespace azurn_testing
