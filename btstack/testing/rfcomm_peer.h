// The far side of an RFCOMM session for the tests: builds the frames a peer sends and reads
// those the stack sends, with a codec of its own (nothing shared with the stack's RFCOMM).
#pragma once

#include "h4_frames.h"

#include <cstdint>

namespace azurn_testing
{

// One frame as read off the air.
struct RfcommFrame {
    bool wellFormed = false; // sizes consistent and FCS correct
    uint8_t dlci = 0;
    bool cr = false;
    uint8_t control = 0; // P/F cleared
    bool pf = false;
    bool hasCredits = false;
    uint8_t credits = 0;
    Bytes payload;
    // Control commands (UIH on DLCI 0): type with C/R cleared, command or response, values.
    uint8_t mccType = 0;
    bool mccCommand = false;
    Bytes mccValues;
};

class RfcommPeer
{
  public:
    // initiator: whether the peer opened the multiplexer (its commands carry C/R 1).
    explicit RfcommPeer(bool initiator = false) : initiator_(initiator) {}

    Bytes sabm(uint8_t dlci) const;
    Bytes ua(uint8_t dlci) const;
    Bytes dm(uint8_t dlci) const;
    Bytes disc(uint8_t dlci) const;
    // A UIH frame; credits >= 0 sets P/F and adds the credit byte.
    Bytes uih(uint8_t dlci, const Bytes &payload, int credits = -1) const;
    // A control command or response on DLCI 0.
    Bytes mcc(uint8_t type, bool command, const Bytes &values) const;
    Bytes pn(bool command, uint8_t dlci, uint8_t icl, uint16_t n1, uint8_t k) const;
    Bytes msc(bool command, uint8_t dlci, uint8_t signals) const;

    // Reads a frame; creditFlow tells whether a UIH with P/F carries a credit byte.
    static RfcommFrame parse(const Bytes &frame, bool creditFlow = true);
    // TS 07.10 FCS over bytes.
    static uint8_t fcs(const uint8_t *bytes, size_t n);

  private:
    Bytes basic(uint8_t dlci, uint8_t control, bool command) const;
    uint8_t address(uint8_t dlci, bool command) const;
    bool initiator_;
};

} // namespace azurn_testing
