// Link statistics and the senders' brakes. The ACL and L2CAP blocks are kept here, one per
// HCI link and L2CAP channel record, found from the record field the caller hands over.
#include <string.h>

#include <mutex>

#include "azurn_log.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_qos_events.h"
#include "bt_l2cap_qos_events.h"
#include "bt_rfcomm_int.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"
#include "ozl/sup_timer.h"

namespace
{

// The period is also the unit of the rates: counters are emptied on each run, so the bytes of one
// run are read as bytes per second. Another period would need a matching change in kbits and in
// the "[1s]" and "[5s]" labels of the trace.
constexpr uint64_t kStatsPeriodMs = 1000;
constexpr uint64_t kCreditPeriodMs = 10;
// In slots per second, as Bt_QOS_RFCOMM_tarpit computes them. A BR/EDR slot lasts 625
// microseconds, 1600 in a second, so 640 is 40 percent of the air time.
constexpr uint32_t kRateLimit = 640;
// Values a link record's ConnHnd holds while it has no link; HCI handles end at 0x0EFF, so none of
// these can be a real one.
constexpr uint16_t kNoLink[] = {0xFFFD, 0xFFFE, 0xFFFF};

// The ACL and L2CAP blocks and the slot accounting: the receive task, the senders and the
// event and timer paths all count there. A leaf lock: nothing is called while it is held but
// the log.
std::mutex counts_lock;
// Parallel to BtHConn: entry i belongs to link record i, which is why acl_block can turn the
// address of a record's field into a block.
Bt_QOS_ACL aclBlocks[BTH_MAX_CONN];
Bt_QOS_L2CAP l2capBlocks[BTL_MAX_CO_CH];
bool statsArmed;
// Meaningful only while statsArmed is set; Bt_QOS_Stop hands it back to the timer service and
// returns it to -1.
int32_t statsTimer = -1;

// What HCI counts of its ACL traffic.
const BTH_QOS_EVENTS kQosEvents = {
    .aclSend = Bt_QOS_ACL_send,
    .aclReceive = Bt_QOS_ACL_receive,
    .completedPacket = Bt_QOS_completed_packet,
    .flushedPacket = Bt_QOS_flushed_packet,
    .setMaxSlot = Bt_QOS_SetMaxSlot,
};

// What L2CAP counts of its channels' traffic.
const BTL_QOS_EVENTS kL2capQosEvents = {
    .send = Bt_QOS_L2CAP_send,
    .receive = Bt_QOS_L2CAP_receive,
};

uint64_t now_ms()
{
    return static_cast<uint64_t>(sup_time_current());
}

// Compares addresses only and never reads through the pointer, so a pointer that belongs to no
// link record gives null instead of a wrong block.
Bt_QOS_ACL *acl_block(const void *qos)
{
    for (uint32_t i = 0; i < BTH_MAX_CONN; ++i)
        if (qos == &BtHConn[i].qos)
            return &aclBlocks[i];
    return nullptr;
}

// Same search over the channel table. The qos field of any other record gives null, and the
// callers then count nothing.
Bt_QOS_L2CAP *l2cap_block(const BtL_QOS *qos)
{
    for (uint32_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (qos == &BtLCOCh[i].qos)
            return &l2capBlocks[i];
    return nullptr;
}

void clear_acl(Bt_QOS_ACL &b)
{
    b = Bt_QOS_ACL{};
    // The minimum starts at the largest value so that the first completed packet replaces it; with
    // 0 no latency could ever be lower.
    b.minLatency = 0xFFFFFFFFu;
}

// Moves a value into its history, newest at index 0, and drops the oldest. It must run before the
// current value is overwritten, or the last second is lost and the new one counted twice.
template <typename T> void shift(T &current, T (&previous)[BT_QOS_HISTORY])
{
    // Runs from the old end down; going upwards would copy entry 0 over the whole history.
    for (uint32_t i = BT_QOS_HISTORY - 1; i > 0; --i)
        previous[i] = previous[i - 1];
    previous[0] = current;
}

// Mean of the current value and the four before it. The divisor 5 is BT_QOS_HISTORY + 1 and must
// change with it. Seconds before the traffic started count as 0: 100 kb/s in the first second
// gives 20.
template <typename T> T five_second(T current, const T (&previous)[BT_QOS_HISTORY])
{
    T sum = current;
    for (T p : previous)
        sum += p;
    return sum / 5;
}

// Kilobits of 1000 bits, rounded down: 1500 bytes give 12, and fewer than 125 bytes give 0.
uint32_t kbits(uint32_t bytes)
{
    return bytes * 8u / 1000u;
}

// Closes one second of a link: ages the rates, computes the new ones, traces them and empties the
// counters. The caller holds counts_lock, so no packet is counted between the reading and the
// reset.
void acl_stats(const BtHConnRec &link, Bt_QOS_ACL &b)
{
    shift(b.outRate, b.outRatePrev);
    shift(b.inRate, b.inRatePrev);
    if (b.received == 0 && b.sent == 0) {
        b.inRate = 0;
        b.outRate = 0;
    } else {
        b.inRate = kbits(b.received);
        b.outRate = kbits(b.sent);
        // Guards the division by completed below. A second with received data only still updates
        // the rates, but leaves no trace line.
        if (b.completed > 0)
            OZL_LOG(rt_post, SUP_LOG_INFO,
                    "QOSACL %d:R %c min %d,max %d,av %d,br:out %d,in %d kb/s,flush: %d",
                    link.ConnHnd, link.role == 0 ? 'M' : 'S', b.minLatency, b.maxLatency,
                    b.latencySum / b.completed, five_second(b.outRate, b.outRatePrev),
                    five_second(b.inRate, b.inRatePrev), b.flushed);
    }
    b.minLatency = 0xFFFFFFFFu;
    b.maxLatency = b.latencySum = b.completed = b.flushed = b.received = b.sent = 0;
}

// The channel counterpart of acl_stats, also run under counts_lock. Delay and jitter are averaged
// per received buffer, and prevStamp is left alone at the end, so the first buffer of the next
// second still has a predecessor to be measured against.
void l2cap_stats(const BTL_COCH &ch, Bt_QOS_L2CAP &b)
{
    shift(b.outRate, b.outRatePrev);
    shift(b.inRate, b.inRatePrev);
    shift(b.avgDelay, b.avgDelayPrev);
    shift(b.avgJitter, b.avgJitterPrev);
    b.outRate = kbits(b.sent);
    // No buffer arrived, so there is nothing to divide by; the averages become 0 instead of
    // keeping the last second's.
    if (b.buffers == 0) {
        b.inRate = 0;
        b.avgDelay = 0;
        b.avgJitter = 0;
    } else {
        b.inRate = kbits(b.received);
        b.avgDelay = b.delaySum / b.buffers;
        b.avgJitter = b.jitterSum / b.buffers;
    }
    if (b.sent != 0 || b.received != 0)
        OZL_LOG(
            rt_post, SUP_LOG_INFO,
            "QOSL2CAP PSM %x(Cid:%d) [5s]:out %dkb/s in %dkb/s [1s]:out %dkb/s in %dkb/s del "
            "%lld/%lldms jit "
            "%lld/%lldms)",
            ch.psm, ch.localCid, five_second(b.outRate, b.outRatePrev),
            five_second(b.inRate, b.inRatePrev), b.outRate, b.inRate,
            static_cast<long long>(b.avgDelay / 1000), static_cast<long long>(b.maxDelay / 1000),
            static_cast<long long>(b.avgJitter / 1000), static_cast<long long>(b.maxJitter / 1000));
    b.sent = b.received = b.buffers = 0;
    b.delaySum = b.maxDelay = b.jitterSum = b.maxJitter = 0;
}

// The counters belong to the DLC itself, so the caller passes the handle of the link underneath
// for the trace. A silent second still enters the history as 0, which lets the five-second mean
// fall back to 0 after five such seconds.
void rfcomm_stats(uint16_t handle, const BtR_Dlci &d, Bt_QOS_RFCOMM &b)
{
    shift(b.outRate, b.outRatePrev);
    shift(b.inRate, b.inRatePrev);
    if (b.sent == 0 && b.received == 0) {
        b.outRate = 0;
        b.inRate = 0;
        return;
    }
    b.outRate = kbits(b.sent);
    b.inRate = kbits(b.received);
    b.sent = b.received = 0;
    OZL_LOG(rt_post, SUP_LOG_INFO,
            "QOSRFCOMM connHnd: %d,DLCI:%d, br: out %d, in %d kb/s, level: %s", handle, d.dlci,
            five_second(b.outRate, b.outRatePrev), five_second(b.inRate, b.inRatePrev), "low");
}

bool link_present(uint16_t handle)
{
    for (uint16_t none : kNoLink)
        if (handle == none)
            return false;
    return true;
}

void init_credits()
{
    Bt_QOS_RFCOMM_Credits = Bt_QOS_CreditRing{};
}

// No timer id is kept, since the credit timer is always cleared by its callback.
// Bt_QOS_RFCOMM_register_credit clears before it arms, so a new grant replaces the running timer
// instead of adding a second one.
void arm_credit_timer()
{
    if (sup_set_timer(Bt_QOS_RFCOMM_send_credits, kCreditPeriodMs, 0, nullptr,
                      SUP_TIMER_PERIODIC) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}

} // namespace

extern "C" {

Bt_QOS_Data qosData;
Bt_QOS_CreditRing Bt_QOS_RFCOMM_Credits;

// Brings the accounting to its starting state, and hooks into HCI and L2CAP last, once the blocks
// are ready to count. It may run again without a Bt_QOS_Stop between: statsArmed keeps a second
// statistics timer from being set. The L2CAP blocks are not emptied here but one at a time, in
// Bt_QOS_L2CAP_Setup.
void Bt_QOS_Init(void)
{
    {
        const std::lock_guard<std::mutex> guard(counts_lock);
        for (Bt_QOS_ACL &b : aclBlocks)
            clear_acl(b);
        qosData = Bt_QOS_Data{};
        // Without a start time the first rate window would seem to have begun at time 0.
        qosData.windowStart = now_ms();
    }
    init_credits();
    for (BtR_Dlci &d : BtRDLCI)
        if (d.session < BTR_MAX_CONN && BtRConn[d.session].l2capChannel != BTR_L2CAP_FREE)
            d.qos = Bt_QOS_RFCOMM{};
    if (!statsArmed) {
        if (sup_set_timer(Bt_QOS_compute_stats, kStatsPeriodMs, 0, &statsTimer,
                          SUP_TIMER_PERIODIC) == 0)
            statsArmed = true;
        else
            OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                    __FILE__);
    }
    BtH_RegisterQosEvents(&kQosEvents);
    BtL_RegisterQosEvents(&kL2capQosEvents);
}

// Ends the periodic statistics only. The event tables stay registered, so the counters go on;
// clearing statsArmed lets the next Bt_QOS_Init set the timer again.
void Bt_QOS_Stop(void)
{
    sup_clear_timer(statsTimer);
    statsTimer = -1;
    statsArmed = false;
}

// The value is charged for every packet counted afterwards, whatever its real length, so
// slotCounter is an estimate of air time and not a measurement.
void Bt_QOS_SetMaxSlot(uint8_t slots)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    qosData.maxSlot = slots;
}

// The flag gates the RFCOMM brake: while it is 0, Bt_QOS_RFCOMM_tarpit starts no new hold, however
// high the slot rate is.
void Bt_QOS_SetStreamingPresent(uint8_t flag)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    qosData.streaming = flag;
}

// Notes size and time of a packet in the link's in-flight ring. The bytes do not count as sent
// yet: Bt_QOS_completed_packet adds them once the controller reports the packet done.
void Bt_QOS_ACL_send(void *qos, uint32_t length)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_ACL *b = acl_block(qos);
    if (b == nullptr || b->count >= BT_QOS_ACL_RING)
        return;
    // First free entry behind the oldest one: with first 8 and count 3 the used entries are 8, 9
    // and 0, and the new packet goes to 1.
    const uint32_t at = (b->first + b->count) % BT_QOS_ACL_RING;
    b->sizes[at] = length;
    b->sendTimes[at] = now_ms();
    ++b->count;
    qosData.slotCounter = static_cast<uint16_t>(qosData.slotCounter + qosData.maxSlot);
}

// Received data needs no ring, because no completion follows it. The slots are charged even when
// no link block matches, since the air time is global.
void Bt_QOS_ACL_receive(void *qos, uint32_t length)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_ACL *b = acl_block(qos);
    if (b != nullptr)
        b->received += length;
    qosData.slotCounter = static_cast<uint16_t>(qosData.slotCounter + qosData.maxSlot);
}

// Retires the oldest packets of the ring, in the order they were sent, and takes each one's
// latency as the time from Bt_QOS_ACL_send to now.
void Bt_QOS_completed_packet(void *qos, uint16_t count)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_ACL *b = acl_block(qos);
    if (b == nullptr)
        return;
    // Limited to what the ring holds, so a larger count can neither read unused entries nor take
    // b->count below zero.
    const uint32_t k = count < b->count ? count : b->count;
    const uint64_t now = now_ms();
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t at = (b->first + i) % BT_QOS_ACL_RING;
        const auto latency = static_cast<uint32_t>(now - b->sendTimes[at]);
        if (latency < b->minLatency)
            b->minLatency = latency;
        if (latency > b->maxLatency)
            b->maxLatency = latency;
        b->latencySum += latency;
        b->sent += b->sizes[at];
    }
    b->completed += k;
    // With first 8, count 4 and k 3, entries 8, 9 and 0 are retired, first becomes 1 and one
    // packet stays in flight.
    b->first = (b->first + k) % BT_QOS_ACL_RING;
    b->count -= k;
}

void Bt_QOS_flushed_packet(void *qos)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_ACL *b = acl_block(qos);
    if (b != nullptr)
        ++b->flushed;
}

void Bt_QOS_L2CAP_send(BtL_QOS *qos, uint32_t bytes)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_L2CAP *b = l2cap_block(qos);
    if (b != nullptr)
        b->sent += bytes;
}

// Walks the whole chain, as each buffer carries its own times. Delay is the age of the buffer
// since its allocation; jitter is the gap between the stamps of two consecutive buffers, not the
// deviation from a mean.
void Bt_QOS_L2CAP_receive(BtL_QOS *qos, BLM_BUF *buf)
{
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_L2CAP *b = l2cap_block(qos);
    if (b == nullptr)
        return;
    for (BLM_BUF *n = buf; n != nullptr; n = blm_buf_next(n)) {
        const int64_t delay = BLM_Buf_GetTimeSinceAlloc(n);
        if (delay > b->maxDelay)
            b->maxDelay = delay;
        b->delaySum += delay;
        const int64_t stamp = BLM_Buf_GetTimeStamp(n);
        // A prevStamp of 0 means no buffer has been seen since the channel's setup, so the first
        // one gives no jitter.
        if (b->prevStamp != 0) {
            const int64_t jitter = stamp - b->prevStamp;
            if (jitter > b->maxJitter)
                b->maxJitter = jitter;
            b->jitterSum += jitter;
        }
        b->prevStamp = stamp;
        ++b->buffers;
        b->received += n->b_datalen;
    }
}

void Bt_QOS_RFCOMM_send(Bt_QOS_RFCOMM *block, uint32_t bytes)
{
    if (block != nullptr)
        block->sent += bytes;
}

void Bt_QOS_RFCOMM_receive(Bt_QOS_RFCOMM *block, uint32_t bytes)
{
    if (block != nullptr)
        block->received += bytes;
}

// Empties the DLC's block and decides whether it is braked at all. The hold and the hook are set
// together, only with enable set and noDelay clear; holdDelay also makes Bt_QOS_RFCOMM_uih_credit
// delay this DLC's credits. An unknown slot is ignored and still answered with 1.
uint32_t Bt_QOS_RFCOMM_Setup(uint16_t, uint16_t slot, uint16_t, uint32_t, uint32_t, uint32_t enable,
                             uint8_t noDelay)
{
    if (slot >= BTR_MAX_DLCI)
        return 1;
    Bt_QOS_RFCOMM &b = BtRDLCI[slot].qos;
    b = Bt_QOS_RFCOMM{};
    if (enable != 0 && noDelay == 0) {
        b.holdDelay = BT_QOS_RFCOMM_HOLD_MS;
        b.hook = Bt_QOS_RFCOMM_tarpit;
    }
    return 1;
}

// Opens the DLC first, because only the returned index tells which slot's block to set up. Gives 0
// when the opening failed, else 1.
uint32_t Bt_QOS_RFCOMM_Open(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                            uint32_t secLevel, uint32_t, uint32_t, uint32_t enable, uint8_t noDelay)
{
    // Keeps the table access below in range. The opening call still gets the caller's own index.
    const uint16_t ul = ulIdx < BTR_MAX_UL ? ulIdx : 0;
    const BTR_CONN_IDX idx =
        BtR_Open_Channel(address, channel, ulIdx, secLevel,
                         static_cast<uint8_t>(BtRRegisteredUl[ul].authRequirements));
    if (idx == BTR_CONN_IDX_INVALID)
        return 0;
    return Bt_QOS_RFCOMM_Setup(BTR_CONN_SESSION(idx), BTR_CONN_SLOT(idx), ulIdx, 0, 0, enable,
                               noDelay);
}

// Tells the sender whether a frame may leave now (1) or must wait (0). It never sleeps: a held
// frame goes out only when the sender asks again after holdUntil. While audio streams and the slot
// rate is over the limit, each expired hold is followed by a new one.
uint32_t Bt_QOS_RFCOMM_tarpit(uint32_t, Bt_QOS_RFCOMM *block)
{
    if (block == nullptr)
        return 1;
    const uint64_t now = now_ms();
    uint32_t rate = 0;
    uint8_t streaming;
    {
        const std::lock_guard<std::mutex> guard(counts_lock);
        const auto elapsed = static_cast<int64_t>(now - qosData.windowStart);
        // Projects the window's slots to a full second: 200 slots in 250 ms give 200 * 4 = 800,
        // over the limit of 640. Within the first millisecond the rate stays 0, which avoids a
        // division by zero.
        if (elapsed > 0)
            rate = (static_cast<uint32_t>(qosData.slotCounter) *
                    static_cast<uint32_t>(1000 / elapsed)) %
                   65536u;
        // Starts a new window after a second, or when the clock has gone backwards. The rate
        // computed above still decides this call.
        if (elapsed >= 1000 || elapsed < 0) {
            qosData.windowStart = now;
            qosData.slotCounter = 0;
        }
        streaming = qosData.streaming;
    }
    // A running hold is kept to its end, even if the rate has dropped or the stream has stopped
    // meanwhile.
    if (now <= block->holdUntil)
        return 0;
    if (streaming != 0 && rate > kRateLimit) {
        block->holdUntil = now + block->holdDelay;
        return 0;
    }
    // A nonzero holdUntil here means an expired hold, so the frame leaving now is one that had
    // been delayed.
    if (block->holdUntil != 0)
        OZL_LOG(rt_post, SUP_LOG_INFO, "QoS: Delayed packet sent");
    block->holdUntil = 0;
    return 1;
}

// Must run for each new channel, as it also clears the counters and prevStamp of the one that used
// the entry before. Channel 0 and numbers past the table are ignored, with the same answer 1.
uint32_t Bt_QOS_L2CAP_Setup(uint8_t channel, uint32_t, uint32_t, uint32_t, uint32_t enable,
                            uint8_t noDelay)
{
    if (channel == 0 || channel >= BTL_MAX_CO_CH)
        return 1;
    const std::lock_guard<std::mutex> guard(counts_lock);
    Bt_QOS_L2CAP &b = l2capBlocks[channel];
    b = Bt_QOS_L2CAP{};
    if (enable != 0 && noDelay == 0) {
        b.pacingDelay = BT_QOS_L2CAP_PACING_MS;
        b.hook = Bt_QOS_L2CAP_tarpit;
    }
    return 1;
}

// Unlike the RFCOMM brake this one blocks: it puts the calling thread to sleep for the pacing time
// and then always allows the send. It must not be called with counts_lock held, or all counting
// would wait with it.
uint32_t Bt_QOS_L2CAP_tarpit(uint32_t, Bt_QOS_L2CAP *block)
{
    if (block != nullptr && block->pacingDelay != 0)
        sup_thread_delay(block->pacingDelay);
    return 1;
}

// Grants the peer credits, at once or after the DLC's hold. Delaying them slows the peer down,
// since it may send data frames only against credits. A session or DLCI that is not found is
// dropped, with the same answer 1.
uint32_t Bt_QOS_RFCOMM_uih_credit(uint16_t session, uint8_t dlci, uint8_t credits)
{
    if (session >= BTR_MAX_CONN)
        return 1;
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot == BTR_NONE)
        return 1;
    const uint32_t hold = BtRDLCI[slot].qos.holdDelay;
    if (hold != 0)
        Bt_QOS_RFCOMM_register_credit(session, dlci, credits, 0, now_ms() + hold);
    else
        BtR_message_uih_credit(session, dlci, credits);
    return 1;
}

// Queues a grant behind the others and restarts the credit timer. The timer is stopped first, and
// armed only after the entry is complete.
void Bt_QOS_RFCOMM_register_credit(uint16_t session, uint8_t dlci, uint8_t credits, uint32_t,
                                   uint64_t due)
{
    Bt_QOS_CreditRing &r = Bt_QOS_RFCOMM_Credits;
    sup_clear_timers_by_callback(Bt_QOS_RFCOMM_send_credits, 0);
    // In a full ring this is the oldest entry: first 1 and count 4 give 5 % 4 = 1.
    const uint32_t at = (r.first + r.count) % BT_QOS_CREDIT_RING;
    if (r.count >= BT_QOS_CREDIT_RING) {
        // The oldest grant leaves before its entry is reused.
        r.entries[at].due = now_ms();
        // Called directly, as if the timer had fired: the oldest grant, just made due, is sent and
        // its entry freed, along with any others whose time has come. That brings count below the
        // ring size.
        Bt_QOS_RFCOMM_send_credits(SUP_MSG_TIMER_PERIODIC, 0);
    }
    const uint32_t slot = (r.first + r.count) % BT_QOS_CREDIT_RING;
    r.entries[slot] = Bt_QOS_Credit{session, dlci, credits, due};
    ++r.count;
    arm_credit_timer();
}

// Timer handler, and also the way Bt_QOS_RFCOMM_register_credit makes room. It sends every grant
// that is due, wherever it lies in the ring, then releases entries from the front.
void Bt_QOS_RFCOMM_send_credits(uint32_t, uint32_t)
{
    Bt_QOS_CreditRing &r = Bt_QOS_RFCOMM_Credits;
    const uint64_t now = now_ms();
    for (uint32_t i = 0; i < BT_QOS_CREDIT_RING; ++i) {
        Bt_QOS_Credit &e = r.entries[i];
        if (e.due != 0 && e.due <= now) {
            // Copied out so that the entry is already empty when the credit message is sent.
            const Bt_QOS_Credit grant = e;
            e = Bt_QOS_Credit{};
            BtR_message_uih_credit(grant.session, static_cast<uint8_t>(grant.dlci),
                                   static_cast<uint8_t>(grant.credits));
        }
        // Only the front entry shrinks the ring. One emptied out of turn stays counted until first
        // reaches it, possibly in a later run, which is why the timer goes on while count is not
        // 0.
        if (e.due == 0 && i == r.first && r.count > 0) {
            r.first = (r.first + 1) % BT_QOS_CREDIT_RING;
            --r.count;
        }
    }
    if (r.count == 0)
        sup_clear_timers_by_callback(Bt_QOS_RFCOMM_send_credits, 0);
}

// The statistics timer's handler. The HCI lock is taken first and counts_lock inside it; as
// counts_lock is a leaf, nothing may take the HCI lock while holding it.
void Bt_QOS_compute_stats(uint32_t, uint32_t)
{
    // The receive task changes the link table under the HCI lock, not under the K7 mutex.
    BtH_Lock();
    {
        const std::lock_guard<std::mutex> guard(counts_lock);
        for (uint32_t i = 0; i < BTH_MAX_CONN; ++i)
            if (link_present(BtHConn[i].ConnHnd) && BtHConn[i].type == 0)
                acl_stats(BtHConn[i], aclBlocks[i]);
        for (uint32_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                l2cap_stats(BtLCOCh[i], l2capBlocks[i]);
    }
    // Runs after counts_lock is released, as the RFCOMM counters are not kept under it.
    for (uint16_t s = 0; s < BTR_MAX_CONN; ++s) {
        const BtR_Conn &c = BtRConn[s];
        if (c.l2capChannel == BTR_L2CAP_FREE || c.l2capChannel == BTR_L2CAP_PENDING ||
            c.l2capChannel >= BTL_MAX_CO_CH)
            continue;
        // The connection handle is two records away, channel to connection to link; a session
        // whose chain is incomplete is skipped for this second, and its counters carry over to the
        // next run.
        const BTL_CONN *conn = BtLCOCh[c.l2capChannel].Conn;
        if (conn == nullptr || conn->LPConn == nullptr)
            continue;
        // DLCI 0 is the multiplexer's control channel and carries no user data, so it gets no
        // line.
        for (BtR_Dlci &d : BtRDLCI)
            if (d.session == s && d.dlci != 0)
                rfcomm_stats(conn->LPConn->ConnHnd, d, d.qos);
    }
    BtH_Unlock();
}
}
