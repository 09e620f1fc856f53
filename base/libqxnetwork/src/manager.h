/* The network manager's record, shared by its sending and receiving sides. */
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "ozl/ozl_repeats.h"
#include "qxnetwork/qxnetwork.h"

namespace qxnetwork
{

extern const char *const kTag;

int64_t now_us();

struct Frame {
    uint8_t data[QXNETWORK_MAX_PAYLOAD];
    uint8_t length;
};

struct Outgoing {
    Frame frame;
    void *custom;
    QXNETWORK_Manager_Callback_t callback;
    int32_t retries_left;
    int seq; /* -1 until first sent; a resend keeps it */
};

struct OutputBuffer {
    QXNETWORK_IOBufferParam_t param;
    std::deque<Outgoing> queue;
    uint8_t next_seq = 0;
    bool in_flight = false; /* the head was sent and awaits its ack */
    bool acked = false;
    int64_t ack_deadline_us = 0;
    int64_t last_send_us = INT64_MIN / 2;
};

struct InputBuffer {
    QXNETWORK_IOBufferParam_t param;
    std::deque<Frame> queue;
    bool has_last = false;
    uint8_t last_seq = 0;
    int64_t last_time_us = 0;
};

/* The kinds of what the receiving side drops (qxnetwork_receiving.cpp). */
constexpr size_t kDropKinds = 10;
/* While drops go on, their counts are logged at most this often. */
constexpr int64_t kDropSummaryPeriodUs = 10 * 1000 * 1000;

/* Writes one frame's header and payload; its size. */
size_t encode_frame(uint8_t *out, uint8_t type, uint8_t id, uint8_t seq, const uint8_t *payload,
                    size_t length);

} // namespace qxnetwork

struct QXNETWORK_Manager_t {
    QXNETWORKAL_Manager_t *link;
    std::vector<qxnetwork::OutputBuffer> outputs;
    std::vector<qxnetwork::InputBuffer> inputs;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    int event_fd = -1;
    int32_t min_between_sends_ms = 0;
    int64_t last_send_us = INT64_MIN / 2;
    uint8_t ping_seq = 0;
    int64_t next_ping_us = 0;
    int64_t disconnect_timeout_us;
    int64_t last_receive_us = 0; /* 0 until a frame arrives */
    bool disconnect_reported = false;
    ozl_repeats drops; /* by kind, since the receiving thread started */
    QXNETWORK_Manager_OnDisconnect_t on_disconnect;
    void *custom;

    qxnetwork::OutputBuffer *output(int32_t id);
    qxnetwork::InputBuffer *input(int32_t id);
};
