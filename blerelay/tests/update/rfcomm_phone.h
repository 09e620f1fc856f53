// The phone's RFCOMM side of the firmware upload, at RFCOMM's boundary with the connection API:
// RFCOMM's calls from the connection API are tapped (--wrap), so that the peer's connection and
// packets reach the real connection API as RFCOMM delivers them, and what the relay writes is
// recorded.
#pragma once

#include "att_codec.h"

#include <cstdint>
#include <vector>

namespace update_testing
{

using Bytes = std::vector<uint8_t>;

// Whether a server channel is registered (the relay waits for a connection).
bool registered();
bool wait_registered(int timeout_ms = 10000);
// The peer opens its DLC on the registered channel.
void connect();
// The peer's bytes, as RFCOMM hands them over.
void send(const Bytes &bytes);
// The same as one frame under RFCOMM's credit flow: once the relay has granted a credit; false
// when none came or the DLC was closed.
bool send_paced(const Bytes &bytes, int timeout_ms = 10000);
// What the relay wrote so far; whether it closed the DLC.
Bytes written();
bool wait_written(size_t n, int timeout_ms = 10000);
bool closed();
void reset();

// A packet {size high, size low, type} and its payload.
Bytes packet(uint8_t type, const Bytes &payload = {});
// A data packet's payload: the 7-byte prefix, the file bytes, their OR and XOR check bytes.
Bytes data_payload(const Bytes &file);

} // namespace update_testing
