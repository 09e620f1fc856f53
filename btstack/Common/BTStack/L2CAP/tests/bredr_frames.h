// What BR/EDR L2CAP sends, read where it leaves the stack: the ACL data the fake controller
// receives at H4. The BR/EDR tests run their stack over one fake controller per process.
#pragma once

#include "fake_controller.h"
#include "recorded_calls.h"

#include <cstdint>
#include <vector>

namespace bredr_frames
{

using azurn_testing::Bytes;

// One signalling command as sent: the link index, code, identifier and payload.
struct Frame {
    uint8_t link;
    uint8_t code;
    uint8_t id;
    Bytes payload;
};

// The process's fake (process_controller): each case's stack opens its line on it.
azurn_testing::FakeController &controller();
// The case's stack on its line to controller(), which then hands HCI's events to HCI, gives the
// controller 8 free buffers of 1021 bytes shared by BR/EDR and LE, clears the log and the
// controller's record, and forgets the frames sent so far.
void start_link();

// Forgets the frames sent so far, once every frame L2CAP queued before has been sent.
void clear_frames();
// The signalling commands sent on the BR/EDR links since, in order, once every frame L2CAP
// queued before the call has reached the controller (which then gives its buffers back).
std::vector<Frame> frames();
// The frames sent on that handle to the peer's CID since, whole (basic header first), read as
// frames() reads them.
std::vector<Bytes> channel_frames(uint16_t handle, uint16_t cid);

// The peer's PDU (basic header first) sent up by the controller in one ACL packet on that
// handle; returns once L2CAP has handled it: an Echo Request of the peer behind it is answered
// (the answer is left out of frames()).
void peer_sends(uint16_t handle, const Bytes &pdu);

} // namespace bredr_frames
