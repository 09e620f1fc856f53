/* The sending side: one frame at a time, no closer than the minimum time between sends, each
 * buffer no closer than its sending wait; type 4 waits for its ack before the buffer's next
 * frame. Callbacks run on the sending thread without the lock held. */
#include <string.h>

#include <algorithm>
#include <chrono>

#include "manager.h"
#include "qxsal/qxsal.h"

namespace
{

using qxnetwork::now_us;
using qxnetwork::Outgoing;
using qxnetwork::OutputBuffer;

constexpr int64_t kPingPeriodUs = 1000 * 1000;

// Carries a copy of the frame, so that its callback can run after the item has left the queue and
// the lock is released.
struct Pending {
    int32_t id;
    Outgoing item;
    eQXNETWORK_CALLBACK_STATUS status;
};

// A failed send is only logged. A type 4 frame still gets its ack deadline and so runs into the
// time-out; the other types are reported as sent.
void send_frame(QXNETWORK_Manager_t *m, uint8_t type, uint8_t id, uint8_t seq,
                const uint8_t *payload, size_t length)
{
    uint8_t out[QXNETWORK_HEADER_SIZE + QXNETWORK_MAX_PAYLOAD];
    size_t size = qxnetwork::encode_frame(out, type, id, seq, payload, length);
    if (QXNETWORKAL_Manager_Send(m->link, out, size) < 0)
        QXSAL_Print(4, qxnetwork::kTag, "frame on buffer %d not sent", id);
}

void send_ping(QXNETWORK_Manager_t *m, int64_t now)
{
    // The time in microseconds, lowest byte first: 123456789 is 15 CD 5B 07 00 00 00 00 in hex.
    uint8_t payload[8];
    for (int i = 0; i < 8; i++)
        payload[i] = static_cast<uint8_t>(static_cast<uint64_t>(now) >> (8 * i));
    send_frame(m, QXNETWORK_FRAME_TYPE_DATA, QXNETWORK_PING_BUFFER, m->ping_seq++, payload, 8);
}

/* Pops the head of b, to be reported with status (or silently when status is negative). */
void pop_head(OutputBuffer &b, std::vector<Pending> &out, int status)
{
    // The copy must be taken before the pop. A negative status serves a frame whose callback has
    // just answered the time-out and needs no further call.
    if (status >= 0)
        out.push_back(
            {b.param.id, b.queue.front(), static_cast<eQXNETWORK_CALLBACK_STATUS>(status)});
    b.queue.pop_front();
    // Both flags describe the head, so they go with it; left set, they would be applied to the
    // next frame.
    b.in_flight = false;
    b.acked = false;
}

/* One step under the lock: settles acks and time-outs, sends at most one frame. Fills what
 * must be reported and returns when the next step is due. */
int64_t step(QXNETWORK_Manager_t *m, std::vector<Pending> &report, bool &timed_out_call,
             OutputBuffer *&timed_out)
{
    int64_t now = now_us();
    int64_t due = m->next_ping_us;
    // Acks and time-outs are settled before the gap between sends is looked at, since they send
    // nothing. An ack that has arrived wins over a deadline that has passed meanwhile.
    for (auto &b : m->outputs) {
        if (!b.in_flight)
            continue;
        if (b.acked) {
            pop_head(b, report, QXNETWORK_CALLBACK_STATUS_ACK_RECEIVED);
        } else if (now >= b.ack_deadline_us) {
            // One time-out per step: its callback must run without the lock. Those of other
            // buffers are found by the next step.
            timed_out_call = true;
            timed_out = &b;
            return now;
        } else {
            due = std::min(due, b.ack_deadline_us);
        }
    }
    // The gap holds across all buffers and the pings. Acks and pongs leave from the receiving side
    // and do not move last_send_us.
    int64_t gap_end = m->last_send_us + 1000LL * m->min_between_sends_ms;
    if (now < gap_end)
        return std::min(due, gap_end);
    // A due ping goes ahead of data. The next is counted from now, so that pings missed during a
    // delay are not sent in a burst.
    if (now >= m->next_ping_us) {
        send_ping(m, now);
        m->last_send_us = now;
        m->next_ping_us = now + kPingPeriodUs;
        return now + 1000LL * m->min_between_sends_ms;
    }
    // Of several buffers that are ready, the first in the table sends; the others get their turn
    // while its sending wait runs.
    for (auto &b : m->outputs) {
        if (b.in_flight || b.queue.empty())
            continue;
        int64_t ready = b.last_send_us + 1000LL * b.param.sending_wait_ms;
        if (now < ready) {
            due = std::min(due, ready);
            continue;
        }
        Outgoing &item = b.queue.front();
        // Numbered at the first send only: a resend keeps its seq, by which the receiver can tell
        // a duplicate, and a frame cancelled before it was sent uses up no number.
        if (item.seq < 0)
            item.seq = b.next_seq++;
        send_frame(m, static_cast<uint8_t>(b.param.data_type), static_cast<uint8_t>(b.param.id),
                   static_cast<uint8_t>(item.seq), item.frame.data, item.frame.length);
        m->last_send_us = now;
        b.last_send_us = now;
        // Stays at the head until its ack or time-out, which keeps later frames of this buffer
        // waiting.
        if (b.param.data_type == QXNETWORK_FRAME_TYPE_DATA_WITH_ACK) {
            b.in_flight = true;
            b.ack_deadline_us = now + 1000LL * b.param.ack_timeout_ms;
            report.push_back({b.param.id, item, QXNETWORK_CALLBACK_STATUS_SENT_WITH_ACK});
        } else {
            pop_head(b, report, QXNETWORK_CALLBACK_STATUS_SENT);
        }
        return now + 1000LL * m->min_between_sends_ms;
    }
    return due;
}

// Must run without the lock. The callbacks' return values are ignored here; only the answer to a
// time-out counts, and that call is made by the thread's loop.
void call(std::vector<Pending> &report)
{
    for (auto &p : report)
        if (p.item.callback != nullptr)
            p.item.callback(p.id, p.item.frame.data, p.item.custom, p.status);
    report.clear();
}

} // namespace

extern "C" {

void QXNETWORK_Manager_SendingThreadRun(void *manager)
{
    auto *m = static_cast<QXNETWORK_Manager_t *>(manager);
    if (m == nullptr)
        return;
    std::vector<Pending> report;
    std::unique_lock<std::mutex> lock(m->mutex);
    // Makes the first ping due at once.
    m->next_ping_us = now_us();
    while (!m->stopping) {
        bool timed_out_call = false;
        OutputBuffer *b = nullptr;
        int64_t due = step(m, report, timed_out_call, b);
        if (timed_out_call) {
            /* The head stays queued while its callback decides on a copy; only this thread
             * pops, so it is still the head afterwards. */
            Outgoing copy = b->queue.front();
            lock.unlock();
            // Reports gathered before the time-out go first, so that callbacks run in the order of
            // events.
            call(report);
            int answer = copy.callback != nullptr
                             ? copy.callback(b->param.id, copy.frame.data, copy.custom,
                                             QXNETWORK_CALLBACK_STATUS_TIMEOUT)
                             : QXNETWORK_CALLBACK_RETURN_DROP;
            lock.lock();
            Outgoing &item = b->queue.front();
            // The ack may have come while the callback ran without the lock; it then wins over the
            // callback's answer.
            if (b->acked) {
                pop_head(*b, report, QXNETWORK_CALLBACK_STATUS_ACK_RECEIVED);
            } else if (answer != QXNETWORK_CALLBACK_RETURN_RETRY) {
                pop_head(*b, report, -1);
            } else if (item.retries_left == 0) {
                // With 3 retries a frame is sent 4 times, and the fourth time-out answered with a
                // retry cancels it. A negative count is not decremented, so it never runs out.
                pop_head(*b, report, QXNETWORK_CALLBACK_STATUS_CANCEL);
            } else {
                if (item.retries_left > 0)
                    item.retries_left--;
                // Enough for a resend: the frame is still the head and goes out again under its
                // old seq, after the usual waits.
                b->in_flight = false;
            }
            continue;
        }
        if (!report.empty()) {
            lock.unlock();
            call(report);
            lock.lock();
            // Anything may have changed while the lock was free, so a new step is taken before
            // waiting.
            continue;
        }
        int64_t wait = std::max<int64_t>(due - now_us(), 0);
        // The lock is held from the step up to this wait, so a notification in between cannot be
        // missed.
        m->wake.wait_for(lock, std::chrono::microseconds(wait));
    }
    // No frame can be added behind this loop, as SendData refuses once stopping is set.
    for (auto &ob : m->outputs)
        while (!ob.queue.empty())
            pop_head(ob, report, QXNETWORK_CALLBACK_STATUS_CANCEL);
    lock.unlock();
    call(report);
}

// The bytes are copied into the queue, whatever copy says, so data may be reused on return. The
// callback, if any, hears the frame's fate later.
eQXNETWORK_ERROR QXNETWORK_Manager_SendData(QXNETWORK_Manager_t *manager, int32_t buffer_id,
                                            const uint8_t *data, int32_t length, void *custom,
                                            QXNETWORK_Manager_Callback_t callback, int copy)
{
    (void)copy;
    if (manager == nullptr || (data == nullptr && length != 0) || length < 0)
        return QXNETWORK_ERROR_BAD_PARAMETER;
    std::vector<Pending> replaced;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        OutputBuffer *b = manager->output(buffer_id);
        if (b == nullptr)
            return QXNETWORK_ERROR_ID_UNKNOWN;
        if (length > b->param.max_data_size)
            return QXNETWORK_ERROR_BUFFER_SIZE;
        if (manager->stopping)
            return QXNETWORK_ERROR_STOPPED;
        if (static_cast<int32_t>(b->queue.size()) >= b->param.cells) {
            /* Overwriting keeps the newest: the oldest not yet sent makes room. */
            size_t oldest = b->in_flight ? 1 : 0;
            // A frame in flight is not replaced, since its ack is still expected. With a single
            // cell in flight oldest is 1, the queue's size, and even an overwriting buffer is
            // full.
            if (!b->param.overwriting || oldest >= b->queue.size())
                return QXNETWORK_ERROR_BUFFER_FULL;
            replaced.push_back({b->param.id, b->queue[oldest], QXNETWORK_CALLBACK_STATUS_CANCEL});
            b->queue.erase(b->queue.begin() + static_cast<long>(oldest));
        }
        Outgoing item{};
        if (length > 0)
            memcpy(item.frame.data, data, static_cast<size_t>(length));
        item.frame.length = static_cast<uint8_t>(length);
        item.custom = custom;
        item.callback = callback;
        item.retries_left = b->param.retries;
        item.seq = -1;
        b->queue.push_back(item);
    }
    manager->wake.notify_all();
    // After the lock is released, and on the caller's own thread.
    call(replaced);
    return QXNETWORK_OK;
}

} // extern "C"
