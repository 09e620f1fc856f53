// The phone's RFCOMM side of the firmware upload, over the relay's real RFCOMM, L2CAP and HCI:
// the phone's BR/EDR link at the fake controller, secured and with its services discovered, and
// a scripted peer that opens the L2CAP channel, the multiplexer and its DLC, sends data frames
// under the credits the relay grants and reads what the relay sends as RFCOMM frames at H4.
#pragma once

#include "att_codec.h"
#include "fake_controller.h"

#include <cstdint>
#include <vector>

namespace update_testing
{

using Bytes = std::vector<uint8_t>;

// The phone's link up on the relay's started stack, its frames read and answered until unbind.
void bind(azurn_testing::FakeController &fake);
void unbind();

// Whether a server channel is registered (the relay waits for a connection).
bool registered();
bool wait_registered(int timeout_ms = 10000);
// The peer opens its DLC on the registered channel.
void connect();
// The peer's bytes as one frame, under RFCOMM's credit flow.
void send(const Bytes &bytes);
// The same, telling whether it went: false when no credit came or the DLC was closed.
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
