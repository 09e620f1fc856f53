/* The receiving side: every frame of a datagram in turn, by a table {type, least payload,
 * handler}; acks settle the sending side, data frames reach their buffer (acked for type 4),
 * pings are answered at once. Drops are never acked; the first of each kind is logged at debug
 * level, the rest are counted and summed up while they go on and when the thread ends, so that a
 * peer sending bad frames cannot flood the log. */
#include <unistd.h>

#include <algorithm>

#include "manager.h"
#include "ozl/ozl_repeats.h"
#include "qxsal/qxsal.h"

namespace
{

using qxnetwork::Frame;
using qxnetwork::InputBuffer;
using qxnetwork::now_us;

// A frame with the seq of the last one stored in its buffer counts as a resend for 2 s after that
// seq was last seen. Past that, the same number is taken as a new frame, as it must be once a
// one-byte seq has wrapped.
constexpr int64_t kDuplicateWindowUs = 2000 * 1000;
constexpr int32_t kReceivePollMs = 100;

/* The SDK's debug level. */
constexpr int kDebug = 4;

// Each value is both the index into kDropTexts and the kind counted in m->drops, so a new kind
// goes at the same place in both lists. The assertion below checks only the number of texts, not
// their order.
enum Drop {
    kDatagramTooLarge,
    kBytesAfterTheLastFrame,
    kFrameSizeOutOfTheDatagram,
    kPayloadTooLarge,
    kUnknownType,
    kAckOnNoSendingBuffer,
    kAckOfNoFrameAwaitingOne,
    kNoReceivingBuffer,
    kLargerThanItsBuffer,
    kBufferFull,
};

constexpr const char *kDropTexts[] = {
    "datagram too large",
    "bytes after the last frame",
    "frame size out of the datagram",
    "payload too large",
    "unknown type",
    "ack on no sending buffer",
    "ack of no frame awaiting one",
    "no receiving buffer",
    "larger than its buffer",
    "buffer full",
};
static_assert(sizeof kDropTexts / sizeof kDropTexts[0] == qxnetwork::kDropKinds);
static_assert(qxnetwork::kDropKinds <= OZL_REPEATS_KINDS);

/* Under the lock: counts the drop; whether it is the first of its kind, to be logged. */
bool first_of_its_kind(QXNETWORK_Manager_t *m, Drop kind)
{
    return ozl_repeats_count(&m->drops, kind) != 0;
}

// Passed to the ozl_repeats summaries; at_end selects the wording, as in "unknown type: 7 dropped
// so far" or "unknown type: 11 dropped in all".
void print_drops(uint32_t kind, uint32_t count, int at_end, void *)
{
    QXSAL_Print(kDebug, qxnetwork::kTag, "%s: %u dropped %s", kDropTexts[kind], count,
                at_end ? "in all" : "so far");
}

// A view of one frame: payload points into the datagram being parsed, so a handler that keeps the
// bytes must copy them, as on_data does.
struct Header {
    uint8_t type;
    uint8_t id;
    uint8_t seq;
    const uint8_t *payload;
    size_t length;
};

/* Under the lock. */
void drop(QXNETWORK_Manager_t *m, const Header &h, Drop kind)
{
    if (first_of_its_kind(m, kind))
        QXSAL_Print(kDebug, qxnetwork::kTag, "frame type %d on buffer %d seq %d dropped: %s",
                    h.type, h.id, h.seq, kDropTexts[kind]);
}

// Runs under the lock, from the handlers. The payload must fit QXNETWORK_MAX_PAYLOAD, which
// take_frames has checked before it calls a handler. A failed send is ignored: a peer that misses
// its ack can resend, and the duplicate is acked again.
void send_now(QXNETWORK_Manager_t *m, uint8_t type, uint8_t id, uint8_t seq, const uint8_t *payload,
              size_t length)
{
    uint8_t out[QXNETWORK_HEADER_SIZE + QXNETWORK_MAX_PAYLOAD];
    size_t size = qxnetwork::encode_frame(out, type, id, seq, payload, length);
    QXNETWORKAL_Manager_Send(m->link, out, size);
}

// The acked seq goes out twice, in the header and as the one-byte payload: data on buffer 11 with
// seq 5 is answered by type 1, buffer 11, seq 5, payload 5.
void ack(QXNETWORK_Manager_t *m, const Header &h)
{
    send_now(m, QXNETWORK_FRAME_TYPE_ACK, h.id, h.seq, &h.seq, 1);
}

/* Under the lock. */
void on_ack(QXNETWORK_Manager_t *m, const Header &h)
{
    qxnetwork::OutputBuffer *b = m->output(h.id);
    if (b == nullptr) {
        drop(m, h, kAckOnNoSendingBuffer);
        return;
    }
    // The payload names the acked frame; the header's seq is used only when the ack has no
    // payload.
    uint8_t seq = h.length > 0 ? h.payload[0] : h.seq;
    // Only the head of the queue can be in flight, so only its seq can match. The frame is marked,
    // not popped: the sending thread is the one that pops, and it is woken to do so and report the
    // status. An ack that comes after the frame was given up ends in the drop below.
    if (b->in_flight && !b->queue.empty() && b->queue.front().seq == seq) {
        b->acked = true;
        m->wake.notify_all();
    } else {
        drop(m, h, kAckOfNoFrameAwaitingOne);
    }
}

void on_data(QXNETWORK_Manager_t *m, const Header &h)
{
    if (h.id == QXNETWORK_PING_BUFFER) {
        send_now(m, QXNETWORK_FRAME_TYPE_DATA, QXNETWORK_PONG_BUFFER, h.seq, h.payload, h.length);
        return;
    }
    // A pong needs no work here; take_frames has already counted it as a sign of life.
    if (h.id == QXNETWORK_PONG_BUFFER)
        return;
    InputBuffer *b = m->input(h.id);
    if (b == nullptr) {
        drop(m, h, kNoReceivingBuffer);
        return;
    }
    if (h.length > static_cast<size_t>(b->param.max_data_size)) {
        drop(m, h, kLargerThanItsBuffer);
        return;
    }
    bool with_ack = h.type == QXNETWORK_FRAME_TYPE_DATA_WITH_ACK;
    int64_t now = now_us();
    // Tested before the room in the queue, so that a resend of a stored frame is acked even when
    // the queue is full. Each duplicate renews the window; for the types without ack it is
    // discarded silently.
    if (b->has_last && b->last_seq == h.seq && now - b->last_time_us < kDuplicateWindowUs) {
        b->last_time_us = now;
        if (with_ack)
            ack(m, h);
        return;
    }
    // A full queue that does not overwrite leaves last_seq untouched and sends no ack, so the
    // peer's resend is stored once a reader has made room. An overwriting one loses its oldest:
    // with one cell, frames 1, 2 and 3 leave only 3.
    if (static_cast<int32_t>(b->queue.size()) >= b->param.cells) {
        if (!b->param.overwriting) {
            drop(m, h, kBufferFull);
            return;
        }
        b->queue.pop_front();
    }
    Frame f{};
    std::copy(h.payload, h.payload + h.length, f.data);
    f.length = static_cast<uint8_t>(h.length);
    b->queue.push_back(f);
    b->has_last = true;
    b->last_seq = h.seq;
    b->last_time_us = now;
    // Acked only once it is queued, so an ack tells the peer that the frame was stored.
    if (with_ack)
        ack(m, h);
    // One event serves all the input buffers: a wake-up tells that something was stored, not in
    // which buffer.
    uint64_t one = 1;
    (void)!write(m->event_fd, &one, sizeof(one));
}

struct FrameKind {
    uint8_t type;
    size_t min_payload;
    void (*handler)(QXNETWORK_Manager_t *, const Header &);
};

constexpr FrameKind kFrameKinds[] = {
    {QXNETWORK_FRAME_TYPE_ACK, 0, on_ack},
    {QXNETWORK_FRAME_TYPE_DATA, 0, on_data},
    {QXNETWORK_FRAME_TYPE_DATA_LOW_LATENCY, 0, on_data},
    {QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 0, on_data},
};

// Little-endian, byte by byte, as the field is not aligned in the datagram: 12 00 00 00 (hex)
// gives 18.
uint32_t read_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* Whether the silence has lasted long enough to report, once. */
bool disconnection_due(QXNETWORK_Manager_t *m)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // last_receive_us is 0 until the first frame of a known type, so a peer that was never heard
    // is not reported as lost.
    if (m->last_receive_us == 0 || m->disconnect_reported ||
        now_us() - m->last_receive_us < m->disconnect_timeout_us)
        return false;
    m->disconnect_reported = true;
    return true;
}

/* Under the lock: every frame of a datagram in turn. */
void take_frames(QXNETWORK_Manager_t *m, const uint8_t *datagram, size_t length)
{
    // Must stay ahead of the parsing, so that no byte past QXNETWORK_MAX_DATAGRAM is read.
    if (length > QXNETWORK_MAX_DATAGRAM) {
        if (first_of_its_kind(m, kDatagramTooLarge))
            QXSAL_Print(kDebug, qxnetwork::kTag, "datagram of %zu bytes dropped", length);
        return;
    }
    size_t pos = 0;
    while (pos < length) {
        size_t left = length - pos;
        const uint8_t *p = datagram + pos;
        if (left < QXNETWORK_HEADER_SIZE) {
            if (first_of_its_kind(m, kBytesAfterTheLastFrame))
                QXSAL_Print(kDebug, qxnetwork::kTag, "%zu bytes after the last frame dropped",
                            left);
            return;
        }
        // The size counts the header too. One below the header would make the payload length wrap,
        // and 0 would never advance; one above what is left would read past the end, such as 30
        // with 9 bytes left. Without a usable size the next frame's start is unknown, so the rest
        // is dropped.
        uint32_t size = read_u32(p + 3);
        if (size < QXNETWORK_HEADER_SIZE || size > left) {
            if (first_of_its_kind(m, kFrameSizeOutOfTheDatagram))
                QXSAL_Print(kDebug, qxnetwork::kTag,
                            "frame size %u of %zu bytes left: rest dropped", size, left);
            return;
        }
        // Advanced before the checks below, so that their continue skips just this frame and goes
        // on with the next one.
        pos += size;
        Header h{p[0], p[1], p[2], p + QXNETWORK_HEADER_SIZE, size - QXNETWORK_HEADER_SIZE};
        if (h.length > QXNETWORK_MAX_PAYLOAD) {
            drop(m, h, kPayloadTooLarge);
            continue;
        }
        const FrameKind *kind = nullptr;
        for (const FrameKind &k : kFrameKinds)
            if (k.type == h.type)
                kind = &k;
        if (kind == nullptr || h.length < kind->min_payload) {
            drop(m, h, kUnknownType);
            continue;
        }
        // A frame of a known type shows that the peer is alive, even if its handler then drops it;
        // it also arms the disconnection report again.
        m->last_receive_us = now_us();
        m->disconnect_reported = false;
        kind->handler(m, h);
    }
}

} // namespace

extern "C" {

// Holds the lock over the whole datagram, so the handlers must not take it and a reader sees
// either none or all of its frames. Summaries that are due are printed only here, hence only when
// a datagram comes in.
void QXNETWORK_Manager_ReceiveDatagram(QXNETWORK_Manager_t *m, const uint8_t *datagram,
                                       size_t length)
{
    if (m == nullptr || datagram == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m->mutex);
    take_frames(m, datagram, length);
    ozl_repeats_sum_up_due(&m->drops, print_drops, nullptr);
}

void QXNETWORK_Manager_ReceivingThreadRun(void *manager)
{
    auto *m = static_cast<QXNETWORK_Manager_t *>(manager);
    if (m == nullptr)
        return;
    uint8_t datagram[QXNETWORK_MAX_DATAGRAM];
    for (;;) {
        {
            // Released again before the blocking receive, so that senders and readers are not held
            // up by a silent link.
            std::lock_guard<std::mutex> lock(m->mutex);
            if (m->stopping)
                break;
        }
        int32_t n =
            QXNETWORKAL_Manager_Receive(m->link, datagram, sizeof(datagram), kReceivePollMs);
        if (n == QXNETWORKAL_ERROR_INTERRUPTED || n == QXNETWORKAL_ERROR_NOT_OPEN)
            break;
        if (n > 0)
            QXNETWORK_Manager_ReceiveDatagram(m, datagram, static_cast<size_t>(n));
        // Called without the lock, so the callback may use functions of the manager that take it.
        if (disconnection_due(m) && m->on_disconnect != nullptr)
            m->on_disconnect(m, m->link, m->custom);
    }
    std::lock_guard<std::mutex> lock(m->mutex);
    ozl_repeats_sum_up_at_end(&m->drops, print_drops, nullptr);
}

// Does not wait: an empty buffer is an error code. A frame larger than size stays queued, to be
// read again with more room, and length is written only on success.
eQXNETWORK_ERROR QXNETWORK_Manager_TryReadData(QXNETWORK_Manager_t *manager, int32_t buffer_id,
                                               uint8_t *data, int32_t size, int32_t *length)
{
    if (manager == nullptr || data == nullptr || length == nullptr)
        return QXNETWORK_ERROR_BAD_PARAMETER;
    std::lock_guard<std::mutex> lock(manager->mutex);
    InputBuffer *b = manager->input(buffer_id);
    if (b == nullptr)
        return QXNETWORK_ERROR_ID_UNKNOWN;
    if (b->queue.empty())
        return QXNETWORK_ERROR_BUFFER_EMPTY;
    const Frame &f = b->queue.front();
    if (size < f.length)
        return QXNETWORK_ERROR_BUFFER_SIZE;
    std::copy(f.data, f.data + f.length, data);
    *length = f.length;
    b->queue.pop_front();
    return QXNETWORK_OK;
}

} // extern "C"
