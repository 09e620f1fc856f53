// What BR/EDR L2CAP hands on in the L2CAP tests, tapped at the link (see btstack/CMakeLists.txt):
// the signalling frames and S-frames it queues, the timers it arms, and the commands the
// receive path hands to the command processor.
#pragma once

#include "fake_layers.h"
#include "ozl/sup_timer.h"

#include <cstdint>
#include <vector>

namespace bredr_tap
{

using azurn_testing::Bytes;

// One signalling command as queued: the link index, code, identifier and payload.
struct Frame {
    uint8_t link;
    uint8_t code;
    uint8_t id;
    Bytes payload;
};

struct Timer {
    sup_timer_callback callback;
    uint64_t delay;
    uint32_t param;
};

// Capture on: queued signalling frames are kept here and freed; off: they go to the sender.
void capture_signalling(bool on);
std::vector<Frame> frames();
void clear_frames();
// Commands handed by the receive path reach the real processor only while on (they are
// recorded as deliveries "BtL_Process_Sig_Event" either way).
void process_signalling(bool on);

// Capture on: the S-frames of enhanced-retransmission channels are kept here (each a whole
// frame) and freed instead of reaching the sender; turning it on forgets earlier ones.
void capture_sframes(bool on);
std::vector<Bytes> sframes();

std::vector<Timer> timers();
void clear_timers();
// The last timer armed with that callback and parameter; delay 0 when none was.
Timer last_timer(sup_timer_callback callback, uint32_t param);

} // namespace bredr_tap
