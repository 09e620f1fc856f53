/*
 * Serves packet buffers from four pools of fixed node size, and cuts or compacts the chains built
 * from them. A request walks a table from the smallest pool up, and what it meets on the way is
 * counted; the entry that may wait also prints and clears those counts once a period has passed.
 * Splitting and compacting take new nodes from that same entry, so they can wait and be counted
 * too. The pools must be made before the first request.
 */
#include "btk_buf.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "ozl/sup_time.h"

#include <initializer_list>

namespace
{

struct PoolSpec {
    BLM_POOL *pool;
    uint32_t data;
    uint32_t count;
    const char *name;
};

// Must stay sorted by node size: the allocators take the first entry that fits, so a larger pool
// placed earlier would be drained by small requests.
const PoolSpec kPools[BTK_POOL_COUNT] = {
    {&BtKPoolBufTiny, 40, 62, "BtKPoolBufTiny"},
    {&BtKPoolBufSmall, 128, 216, "BtKPoolBufSmall"},
    {&BtKPoolBufMedium, 384, 216, "BtKPoolBufMedium"},
    {&BtKPoolBufLarge, 1120, 88, "BtKPoolBufLarge"},
};

// Every layer's thread allocates: the counters and the report time change atomically. The time
// keeps the clock's low 32 bits, since the board has no 64-bit atomics; their difference stays
// right across the wrap.
uint32_t last_report_ms;

void count(uint32_t &counter)
{
    __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}

// Reading and clearing in one exchange loses no count: an increment from another thread lands in
// this report or in the next one.
void report_counter(uint32_t &counter, const char *format)
{
    const uint32_t value = __atomic_exchange_n(&counter, 0, __ATOMIC_RELAXED);
    if (value != 0)
        OZL_LOG(BT_BUF, SUP_LOG_WARN, format, static_cast<int>(value));
}

void print_missing(BLM_PNODE *node)
{
    auto *b = reinterpret_cast<BLM_BUF *>(node);
    const int max = blm_buf_chained(b) ? -1 : static_cast<int>(blm_buf_data_end(b) - b->b_datap);
    OZL_LOG(BT_BUF, SUP_LOG_WARN,
            "    type:%4dB owner:%08x (header:%4d len:%4d max:%4d footer:%4d)",
            static_cast<int>(node->pn_pool->p_datasize), 0xFFFFFFFFu, BLM_Buf_HeaderMax(b),
            static_cast<int>(b->b_datalen), max, BLM_Buf_GetReservedFooterSpaceSize(b));
}

// Links the nodes after the split node behind the last node of tail.
void attach_rest(BLM_BUF *tail, BLM_BUF *split)
{
    if (!blm_buf_chained(split))
        return;
    // tail may itself be a chain, because BtK_Buf_AllocEx answers a large request with several
    // nodes; linking at its first node would drop the others.
    BLM_BUF *last = tail;
    while (blm_buf_chained(last))
        last = last->b_next;
    last->b_flags |= BLM_BUF_FLAG_CHAINED;
    last->b_next = split->b_next;
}

// Flag and pointer change together. The nodes behind are not freed, so the caller must already
// hold them through another pointer or link.
void cut_after(BLM_BUF *node)
{
    node->b_flags &= static_cast<uint16_t>(~BLM_BUF_FLAG_CHAINED);
    node->b_next = nullptr;
}

// With these offsets refused, the walks in both splits find their node before the chain ends.
bool outside(BLM_BUF *buf, uint32_t offset)
{
    return buf == nullptr || offset == 0 || offset >= static_cast<uint32_t>(BLM_Buf_DataLen(buf));
}

} // namespace

extern "C" {

BLM_POOL BtKPoolBufTiny;
BLM_POOL BtKPoolBufSmall;
BLM_POOL BtKPoolBufMedium;
BLM_POOL BtKPoolBufLarge;
BTK_BUF_STATS BtKBufStats;

void BtK_Buf_Init(BLM_POOL_ALLOC_CB cb)
{
    // A pool the stack's exit freed is made again; one still held is kept.
    for (const PoolSpec &p : kPools) {
        // A kept pool also keeps its earlier callback, since cb is set below for new pools only.
        if (p.pool->p_pool != nullptr)
            continue;
        const int32_t ret = BLM_Pool_Init(p.pool, sizeof(BLM_BUF), p.data, p.count);
        AZURN_CHECK(ret == 0, "ret == 0");
        BLM_Pool_SetAllocCb(p.pool, cb);
    }
    for (uint32_t *counter : {&BtKBufStats.depleted, &BtKBufStats.chains, &BtKBufStats.waits})
        __atomic_store_n(counter, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&last_report_ms, static_cast<uint32_t>(sup_time_current()), __ATOMIC_RELAXED);
}

// Picks by length plus header with a strict comparison: 30 + 10 = 40 does not go to the 40-byte
// nodes but to the 128-byte ones. 1119 is the largest total that a single node serves.
BLM_BUF *BtK_Buf_AllocEx(uint32_t length, uint32_t header)
{
    const uint32_t total = length + header;
    BtK_Buf_ShowStats();
    const PoolSpec *first_fit = nullptr;
    for (const PoolSpec &p : kPools) {
        if (total >= p.data)
            continue;
        if (first_fit == nullptr)
            first_fit = &p;
        // The free count is a glance, not a reservation: another thread can take the last node
        // before the call below, which then meets an empty pool.
        if (blm_pool_counter(p.pool->p_free) > 0)
            return BLM_Buf_AllocEx(p.pool, header, 0);
        count(BtKBufStats.depleted);
    }
    // Every fitting pool was empty. The smallest of them is asked anyway, and its callback can
    // make the call give up.
    if (first_fit != nullptr) {
        count(BtKBufStats.waits);
        return BLM_Buf_AllocEx(first_fit->pool, header, 0);
    }
    count(BtKBufStats.chains);
    if (header >= BtKPoolBufLarge.p_datasize)
        return nullptr;
    return BLM_Buf_AllocChainEx(&BtKPoolBufLarge, header, length, 0);
}

// Attempts the allocation itself instead of reading the free count, so no other thread can slip in
// between. Misses add to depleted but not to waits or chains, and no report is printed from here.
BLM_BUF *BtK_Buf_TryAllocEx(uint32_t length, uint32_t header)
{
    const uint32_t total = length + header;
    for (const PoolSpec &p : kPools) {
        if (total >= p.data)
            continue;
        if (BLM_BUF *buf = BLM_Buf_TryAllocEx(p.pool, header))
            return buf;
        count(BtKBufStats.depleted);
    }
    return nullptr;
}

int32_t BtK_Buf_FreeEx(BLM_BUF *buf)
{
    return buf != nullptr ? BLM_Buf_FreeChainEx(buf) : 0;
}

void BtK_Buf_FreePools(void)
{
    for (const PoolSpec &p : kPools)
        BLM_Pool_Destroy(p.pool);
}

void BtK_Buf_ShowStats(void)
{
    // Unsigned subtraction bridges the wrap: last 0xFFFFFF00 and now 0x00001400 differ by 5376 ms,
    // which is past the period.
    const uint32_t now = static_cast<uint32_t>(sup_time_current());
    uint32_t last = __atomic_load_n(&last_report_ms, __ATOMIC_RELAXED);
    // One thread reports a period: the others find the time taken.
    if (now - last <= BTK_STATS_PERIOD_MS ||
        !__atomic_compare_exchange_n(&last_report_ms, &last, now, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED))
        return;
    report_counter(BtKBufStats.depleted, "Warning: %d allocations for depleted Pools occurred "
                                         "(Sub optimal memory usage or memory leak)");
    report_counter(BtKBufStats.chains,
                   "Warning: %d allocations had to default to allocating a chain");
    report_counter(BtKBufStats.waits,
                   "Warning: %d allocations had to wait for buffers to be cleared");
    for (uint32_t i = 0; i < BTK_POOL_COUNT; ++i) {
        const BLM_POOL *pool = kPools[i].pool;
        OZL_LOG(BT_BUF, SUP_LOG_INFO, "Pool %d: S=%d*%d, M=%d, F=%d, FREE=%d", static_cast<int>(i),
                static_cast<int>(kPools[i].data), static_cast<int>(kPools[i].count),
                static_cast<int>(blm_pool_counter(pool->p_peak)),
                static_cast<int>(blm_pool_counter(pool->p_empty)),
                static_cast<int>(blm_pool_counter(pool->p_free)));
    }
}

void BtK_Buf_WhoIsMissing(void)
{
    for (const PoolSpec &p : kPools) {
        OZL_LOG(BT_BUF, SUP_LOG_WARN, "==%s== (Missing %d)", p.name,
                static_cast<int>(BLM_Pool_Used(p.pool)));
        BLM_Pool_WhoIsMissing(p.pool, print_missing);
    }
}

// Finds the node holding the last byte to keep. With nodes of 30 and 30, offset 20 copies the 10
// bytes left in the first node, while offset 30 leaves a rest of 0 and returns the second node
// itself.
BLM_BUF *BtK_Buf_Split(BLM_BUF *buf, uint32_t header, uint32_t offset)
{
    if (outside(buf, offset))
        return nullptr;
    BLM_BUF *node = buf;
    uint32_t before = 0;
    while (before + node->b_datalen < offset) {
        before += node->b_datalen;
        node = node->b_next;
    }
    const uint32_t keep = offset - before;
    const uint32_t rest = node->b_datalen - keep;
    BLM_BUF *tail;
    if (rest > 0) {
        // Allocating before any link or length changes is what leaves the chain whole on failure.
        tail = BtK_Buf_AllocEx(rest, header);
        if (tail == nullptr) {
            OZL_LOG(BT_BUF, SUP_LOG_ERR,
                    "BtK_Buf_Split: Allocation Error  (header:%d + body:%d) (buffertosplit:0x%p)",
                    static_cast<int>(header), static_cast<int>(offset), static_cast<void *>(node));
            return nullptr;
        }
        BLM_Buf_CopyFromMemEx(tail, node->b_datap, rest, keep);
        // Must precede cut_after, which clears the link this reads.
        attach_rest(tail, node);
    } else {
        tail = node->b_next;
    }
    // A copied tail was allocated with this room; at a boundary the tail is an old node with
    // whatever room it has.
    AZURN_CHECK(static_cast<int32_t>(header) <= BLM_Buf_HeaderMax(tail),
                "headerlen <= BLM_Buf_HeaderMax(new)");
    cut_after(node);
    if (rest > 0)
        node->b_datalen = keep;
    return tail;
}

// Copies only when offset falls in the first node. Beyond it the cut moves back to a node
// boundary, so the tail may start before offset: nodes of 30, 30 and 30 cut at 45 leave 30 bytes
// in front and return 60.
BLM_BUF *BtK_Buf_LazySplit(BLM_BUF *buf, uint32_t offset)
{
    if (outside(buf, offset))
        return nullptr;
    if (offset >= buf->b_datalen) {
        BLM_BUF *prev = buf;
        uint32_t before = buf->b_datalen;
        while (before + prev->b_next->b_datalen <= offset) {
            prev = prev->b_next;
            before += prev->b_datalen;
        }
        BLM_BUF *tail = prev->b_next;
        cut_after(prev);
        return tail;
    }
    const uint32_t rest = buf->b_datalen - offset;
    BLM_BUF *tail = BtK_Buf_AllocEx(rest, static_cast<uint32_t>(BLM_Buf_HeaderMax(buf)));
    if (tail == nullptr) {
        OZL_LOG(BT_BUF, SUP_LOG_ERR,
                "BLM_Buf_LazySplit: Allocation Error  (header:%d + body:%d) (buffertosplit:0x%p)",
                BLM_Buf_HeaderMax(buf), static_cast<int>(offset), static_cast<void *>(buf));
        return nullptr;
    }
    BLM_Buf_CopyFromMemEx(tail, buf->b_datap, rest, offset);
    // The followers move to the copy before cut_after drops the link to them.
    if (blm_buf_chained(buf))
        BLM_Buf_Append(tail, buf->b_next);
    cut_after(buf);
    buf->b_datalen = offset;
    return tail;
}

int32_t BtK_Buf_Optimize(BLM_BUF **buf)
{
    BLM_BUF *old = *buf;
    const int32_t compacted = BLM_Buf_Optimize(old);
    if (compacted >= 0)
        return compacted;
    const int32_t h = BLM_Buf_HeaderMax(old);
    const int32_t d = BLM_Buf_DataLen(old);
    // Asking for h + d as header room and no body forces a single node: a total of 1120 or more
    // yields null instead of a chain. Stepping b_datap back by d then leaves h bytes of room
    // before d bytes of data.
    BLM_BUF *fresh = BtK_Buf_AllocEx(0, static_cast<uint32_t>(h + d));
    if (fresh == nullptr) {
        OZL_LOG(BT_BUF, SUP_LOG_ERR,
                "BtK_Buf_Optimize: Data Allocation Error (h:%d d:%d old:0x%p new:0x%p)", h, d,
                static_cast<void *>(old), static_cast<void *>(fresh));
        AZURN_CHECK(false, "FALSE");
        return -1;
    }
    fresh->b_datap -= d;
    if (BLM_Buf_Copy(fresh, old) != d) {
        OZL_LOG(BT_BUF, SUP_LOG_ERR,
                "BtK_Buf_Optimize: Data Copy Error (h:%d d:%d old:0x%p new:0x%p)", h, d,
                static_cast<void *>(old), static_cast<void *>(fresh));
        AZURN_CHECK(false, "FALSE");
        BtK_Buf_FreeEx(fresh);
        return -1;
    }
    OZL_LOG(BT_BUF, SUP_LOG_DEBUG,
            "BtK_Buf_Optimize: Reallocation and Copy Successful (h:%d d:%d old:0x%p new:0x%p)", h,
            d, static_cast<void *>(old), static_cast<void *>(fresh));
    // Another layer may still hold references on the old nodes.
    BtK_Buf_FreeEx(old);
    *buf = fresh;
    return d;
}
}
