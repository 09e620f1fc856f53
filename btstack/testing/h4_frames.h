// H4 framing of the fake controller, over byte vectors: its own, so that a fault in the
// stack's framing cannot hide in the bench that tests it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace azurn_testing
{

using Bytes = std::vector<uint8_t>;

enum class H4Type : uint8_t { Command = 1, Acl = 2, Sco = 3, Event = 4 };

// Whole packets, type byte first.
Bytes h4_command(uint16_t opcode, const Bytes &params = {});
Bytes h4_event(uint8_t code, const Bytes &params = {});
// handle: the 16-bit handle field, flags included.
Bytes h4_acl(uint16_t handle, const Bytes &data);
Bytes h4_sco(uint16_t handle, const Bytes &data);

// What one stretch of received bytes was: a whole packet, or bytes that start none.
struct H4Piece {
    bool raw;
    Bytes bytes; // a packet with its type byte, or the raw bytes
};

// Cuts a byte stream into packets; bytes at a packet boundary that start no packet come out
// raw, gathered per chunk fed. A packet split over several chunks waits for its last byte.
class H4Deframer
{
  public:
    void feed(const uint8_t *data, size_t length, const std::function<void(H4Piece)> &out);
    // Bytes of a packet still incomplete.
    size_t pending() const { return partial_.size(); }

  private:
    Bytes partial_;
};

// The opcode of a command packet.
uint16_t h4_opcode(const Bytes &packet);
// A command's parameters.
Bytes h4_params(const Bytes &packet);

} // namespace azurn_testing
