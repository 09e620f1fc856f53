/*
 * Carves fixed-size nodes out of memory zones and lends them out through one free list per pool.
 * Init makes the first zone from the heap and Grow adds caller memory; both carve through
 * BLM_Pool_Add_Zone. The semaphore counts free nodes while the mutex guards the list, the zones
 * and the counters. An allocation takes a semaphore count first and pops the head second; a free
 * links the node first and posts second, so that a count stands for a node already linked. Destroy
 * gives the zones back once no node is out.
 */
#include "blm_pool.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_list.h"

#include <cstdlib>
#include <cstring>

#ifdef __arm__
static_assert(sizeof(BLM_PNODE) == 12, "three-word node header");
static_assert(sizeof(BLM_PZONE) == 20, "five-word zone header");
#endif

namespace
{

// Nodes and zone headers sit at multiples of a word on the board; 64-bit hosts align them to
// their pointer size so that the node records are never misaligned.
constexpr uintptr_t kAlign = sizeof(void *);
constexpr uint32_t kGuardSize = 4;
constexpr uint32_t kZoneSize = sizeof(BLM_PZONE);
constexpr uint64_t kMaxNodeBytes = 0x1000000;

constexpr uint64_t round_up(uint64_t value)
{
    return (value + kAlign - 1) & ~static_cast<uint64_t>(kAlign - 1);
}

// Bytes from one node to the next: the stride, and the guard word's aligned slot.
uint32_t node_step(const BLM_POOL *bp, uint32_t padding)
{
    // padding only answers whether there is a guard: with 8-byte alignment a 40-byte stride gives
    // a step of 48 with one and 40 without.
    return bp->p_hdrsize + bp->p_datasize +
           (padding != 0 ? static_cast<uint32_t>(round_up(kGuardSize)) : 0);
}

void lock(BLM_POOL *bp)
{
    AZURN_CHECK_CALL(sup_mutex_lock(&bp->p_mutex));
}

void unlock(BLM_POOL *bp)
{
    AZURN_CHECK_CALL(sup_mutex_unlock(&bp->p_mutex));
}

// Under the pool lock: the only writer, read elsewhere through blm_pool_counter.
void set_counter(uint32_t &counter, uint32_t value)
{
    __atomic_store_n(&counter, value, __ATOMIC_RELAXED);
}

void append_free(BLM_POOL *bp, BLM_PNODE *n)
{
    blm_list_push_tail(&bp->p_head, &bp->p_tail, n);
    set_counter(bp->p_free, bp->p_free + 1);
}

bool on_free_list(const BLM_POOL *bp, const BLM_PNODE *n)
{
    for (const BLM_PNODE *cursor = bp->p_head; cursor != nullptr; cursor = cursor->next)
        if (cursor == n)
            return true;
    return false;
}

// The caller must already have taken a semaphore count, so an empty list here means that count and
// list disagree, which the check below catches.
BLM_PNODE *take_head(BLM_POOL *bp)
{
    lock(bp);
    BLM_PNODE *n = blm_list_pop_head(&bp->p_head, &bp->p_tail);
    if (n != nullptr) {
        set_counter(bp->p_free, bp->p_free - 1);
        if (bp->p_total - bp->p_free > bp->p_peak)
            set_counter(bp->p_peak, bp->p_total - bp->p_free);
    }
    unlock(bp);
    AZURN_CHECK(n != nullptr, "retval != NULL");
    return n;
}

} // namespace

extern "C" {

// Null in its place would make Destroy call std::free on the memory, which static memory must not
// get.
void EMPTY_BLM_ZONE_FREE_CB(void *, uint32_t, BLM_PZONE *) {}

// Expects the lock held and p_hdrsize and p_datasize set, as the step comes from them. p_total is
// the caller's to raise; p_free grows here node by node.
void BLM_Pool_Add_Zone(BLM_POOL *bp, BLM_PNODE *first, uint32_t stride, uint32_t count,
                       uint32_t padding)
{
    AZURN_CHECK(stride >= sizeof(BLM_PNODE), "sz >= sizeof(BLM_PNODE)");
    const uint32_t step = node_step(bp, padding);
    auto *cursor = reinterpret_cast<char *>(first);
    for (uint32_t i = 0; i < count; ++i, cursor += step) {
        auto *n = reinterpret_cast<BLM_PNODE *>(cursor);
        n->prev = n;
        n->next = n;
        n->pn_pool = bp;
        if (padding != 0) {
            const uint32_t guard = BLM_POOL_CORRUPTCHECKPADDING_VALUE;
            std::memcpy(cursor + stride, &guard, sizeof guard);
        }
        append_free(bp, n);
        // Init and Grow hold the lock here, so a waiter woken early stops in take_head until
        // carving is done.
        AZURN_CHECK_CALL(sup_sem_post(&bp->p_sema));
    }
}

int32_t BLM_Pool_Init(BLM_POOL *bp, uint32_t header_size, uint32_t data_size, uint32_t count)
{
    AZURN_CHECK(bp != nullptr, "bp != ((void *)0)");
    AZURN_CHECK(header_size >= sizeof(BLM_PNODE), "size >= sizeof(BLM_PNODE)");
    // Rounding keeps the next node aligned, and the surplus goes to the data area: a 24-byte
    // header with 10 bytes of data gives 34, rounded to 40 at 8-byte alignment, so p_datasize
    // becomes 16.
    const uint32_t stride = static_cast<uint32_t>(round_up(uint64_t{header_size} + data_size));
    std::memset(bp, 0, sizeof *bp);
    bp->p_datasize = stride - header_size;
    bp->p_total = count;
    bp->p_hdrsize = header_size;
    AZURN_CHECK_CALL(sup_sem_init(&bp->p_sema, 0));
    AZURN_CHECK_CALL(sup_mutex_init(&bp->p_mutex, 0));
    if (count == 0)
        return 0;
    // In 64 bits: a huge count must not wrap into a small block that carving then overruns.
    const uint64_t step = node_step(bp, kGuardSize);
    void *block = nullptr;
    // Above the limit block stays null and takes the same exit as a failed malloc.
    if (uint64_t{count} * stride <= kMaxNodeBytes)
        block = std::malloc(static_cast<size_t>(uint64_t{count} * step + kZoneSize));
    if (block == nullptr) {
        AZURN_CHECK_CALL(sup_mutex_destroy(&bp->p_mutex));
        AZURN_CHECK_CALL(sup_sem_destroy(&bp->p_sema));
        return -1;
    }
    lock(bp);
    auto *zone = static_cast<BLM_PZONE *>(block);
    *zone = BLM_PZONE{nullptr, block, static_cast<uint32_t>(uint64_t{count} * step + kZoneSize),
                      nullptr, kGuardSize};
    bp->p_pool = zone;
    BLM_Pool_Add_Zone(bp, reinterpret_cast<BLM_PNODE *>(static_cast<char *>(block) + kZoneSize),
                      stride, count, kGuardSize);
    unlock(bp);
    return 0;
}

int32_t BLM_Pool_Grow(BLM_POOL *bp, void *memory, uint32_t size, BLM_ZONE_FREE_CB free_cb)
{
    // Both checks run, so that each missing argument is reported.
    const bool pool_ok = AZURN_CHECK(bp != nullptr, "bp != ((void *)0)");
    const bool memory_ok = AZURN_CHECK(memory != nullptr, "mem != ((void *)0)");
    const bool ok = pool_ok && memory_ok;
    // Only reported: carving goes on, and Destroy then uses std::free for this zone.
    AZURN_CHECK(free_cb != nullptr, "free_cb != ((void *)0)");
    if (!ok)
        return 0;
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = static_cast<uintptr_t>(round_up(start));
    if (!AZURN_CHECK(start + size >= aligned, "size+mem >= (char*)new"))
        return 0;
    // At 8-byte alignment, 200 bytes from 0x1003 start at 0x1008 and leave 195; less a 40-byte
    // zone header that makes 155, three nodes of 40 bytes with the rest unused.
    const uint64_t room = start + size - aligned;
    if (!AZURN_CHECK(room >= kZoneSize, "size >= sizeof(BLM_PZONE)"))
        return 0;
    const uint32_t stride = bp->p_hdrsize + bp->p_datasize;
    const auto count = static_cast<uint32_t>((room - kZoneSize) / stride);
    lock(bp);
    auto *zone = reinterpret_cast<BLM_PZONE *>(aligned);
    *zone = BLM_PZONE{nullptr, memory, size, free_cb, 0};
    // Raised before the nodes are linked, so that p_total does not fall below p_free on the way.
    set_counter(bp->p_total, bp->p_total + count);
    BLM_Pool_Add_Zone(bp, reinterpret_cast<BLM_PNODE *>(aligned + kZoneSize), stride, count, 0);
    // Appending keeps Init's zone first, the one BLM_Pool_GetPaddingSize and BLM_Pool_WhoIsMissing
    // look at.
    BLM_PZONE **last = &bp->p_pool;
    while (*last != nullptr)
        last = &(*last)->z_next;
    *last = zone;
    unlock(bp);
    return 0;
}

BLM_POOL_ALLOC_CB BLM_Pool_SetAllocCb(BLM_POOL *bp, BLM_POOL_ALLOC_CB cb)
{
    lock(bp);
    BLM_POOL_ALLOC_CB previous = bp->p_alloc_cb;
    bp->p_alloc_cb = cb;
    unlock(bp);
    return previous;
}

BLM_PNODE *BLM_Pool_TryAllocEx(BLM_POOL *bp)
{
    if (sup_sem_trywait(&bp->p_sema) == 0)
        return take_head(bp);
    lock(bp);
    set_counter(bp->p_empty, bp->p_empty + 1);
    unlock(bp);
    return nullptr;
}

BLM_PNODE *BLM_Pool_AllocEx(BLM_POOL *bp, uint32_t arg)
{
    if (sup_sem_trywait(&bp->p_sema) == 0)
        return take_head(bp);
    // Each round on an empty pool raises p_empty, so one call may count several times: if the
    // callback answers RETRY twice and frees a node on the second, p_empty rises by 2 and the
    // third trywait succeeds.
    for (;;) {
        lock(bp);
        set_counter(bp->p_empty, bp->p_empty + 1);
        BLM_POOL_ALLOC_CB cb = bp->p_alloc_cb;
        unlock(bp);
        if (cb == nullptr)
            break;
        // Called without the lock, so the callback may free nodes or grow the pool.
        const uint32_t verdict = cb(arg);
        if (verdict == BLM_POOL_CB_GIVE_UP)
            return nullptr;
        if (verdict != BLM_POOL_CB_RETRY)
            break;
        if (sup_sem_trywait(&bp->p_sema) == 0)
            return take_head(bp);
    }
    AZURN_CHECK_CALL(sup_sem_wait(&bp->p_sema));
    return take_head(bp);
}

void BLM_Node_CheckUnlinked(const BLM_PNODE *n)
{
    const bool unlinked =
        (n->prev == nullptr && n->next == nullptr) || (n->prev == n && n->next == n);
    if (!unlinked)
        OZL_LOG(BT_BUFFER, SUP_LOG_CRIT,
                "CRITICAL: Queue corrupt or missing BLM_NODE_INIT! BLM_NODE %p has prev=%p "
                "next=%p",
                static_cast<const void *>(n), static_cast<const void *>(n->prev),
                static_cast<const void *>(n->next));
}

int32_t BLM_Pool_Free(BLM_PNODE *n)
{
    BLM_POOL *bp = n->pn_pool;
    lock(bp);
    BLM_Node_CheckUnlinked(n);
    append_free(bp, n);
    unlock(bp);
    AZURN_CHECK_CALL(sup_sem_post(&n->pn_pool->p_sema));
    return 0;
}

uint32_t BLM_Pool_Used(BLM_POOL *bp)
{
    // Two separate loads: without the lock the result is a momentary estimate, while Destroy asks
    // under it and gets an exact one.
    return blm_pool_counter(bp->p_total) - blm_pool_counter(bp->p_free);
}

uint32_t BLM_Pool_DataMax(BLM_POOL *bp)
{
    return bp->p_datasize;
}

int32_t BLM_Pool_Destroy(BLM_POOL *bp)
{
    if (!AZURN_CHECK(bp != nullptr, "bp != ((void *)0)"))
        return -1;
    lock(bp);
    if (BLM_Pool_Used(bp) != 0) {
        unlock(bp);
        return -1;
    }
    for (BLM_PZONE *zone = bp->p_pool; zone != nullptr;) {
        // Read first, as the header lies inside the memory about to be released.
        BLM_PZONE *next = zone->z_next;
        if (zone->z_free_cb != nullptr)
            zone->z_free_cb(zone->z_memory, zone->z_size, zone);
        else
            std::free(zone->z_memory);
        zone = next;
    }
    bp->p_pool = nullptr;
    bp->p_head = bp->p_tail = nullptr;
    AZURN_CHECK_CALL(sup_sem_destroy(&bp->p_sema));
    unlock(bp);
    AZURN_CHECK_CALL(sup_mutex_destroy(&bp->p_mutex));
    return 0;
}

// Searches the free list once per node, so the time grows with nodes times free nodes, all of it
// under the lock; cb runs under the lock too.
void BLM_Pool_WhoIsMissing(BLM_POOL *bp, void (*cb)(BLM_PNODE *node))
{
    if (!AZURN_CHECK(bp != nullptr, "bp != ((void *)0)") ||
        !AZURN_CHECK(bp->p_pool != nullptr, "bp->p_pool != ((void *)0)"))
        return;
    lock(bp);
    const BLM_PZONE *zone = bp->p_pool;
    const uint32_t stride = bp->p_hdrsize + bp->p_datasize;
    // The zone's own carving step, so that a grown zone is walked node by node too.
    const uint32_t step = node_step(bp, zone->z_padding);
    const char *end = static_cast<const char *>(zone->z_memory) + zone->z_size;
    // A remainder too short for a node is not visited: two 40-byte nodes at step 48 after a
    // 40-byte header fill 136 bytes, so offsets 40 and 88 pass and 136 does not.
    for (const char *cursor = reinterpret_cast<const char *>(zone) + kZoneSize;
         cursor + stride <= end; cursor += step) {
        auto *n = reinterpret_cast<BLM_PNODE *>(const_cast<char *>(cursor));
        if (zone->z_padding != 0)
            AZURN_CHECK(BLM_Pool_GetPaddingValue(n) == BLM_POOL_CORRUPTCHECKPADDING_VALUE,
                        "BLM_POOL_CORRUPTCHECKPADDING_VALUE == "
                        "BLM_Pool_GetPaddingValue((BLM_PNODE*)cursor)");
        if (on_free_list(bp, n))
            continue;
        OZL_LOG(BT_BUF, SUP_LOG_WARN, "Missing Buffer 0x%p", static_cast<void *>(n));
        if (cb != nullptr)
            cb(n);
    }
    unlock(bp);
}

// Answers for the pool's first zone, whichever zone the node came from.
uint32_t BLM_Pool_GetPaddingSize(BLM_PNODE *node)
{
    const BLM_PZONE *zone = node->pn_pool->p_pool;
    return zone != nullptr ? zone->z_padding : 0;
}

// Meaningful only for a node carved with a guard; without one these bytes are the next node's or
// lie behind the last node.
uint32_t BLM_Pool_GetPaddingValue(BLM_PNODE *node)
{
    const BLM_POOL *bp = node->pn_pool;
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const char *>(node) + bp->p_hdrsize + bp->p_datasize,
                sizeof value);
    return value;
}
}
