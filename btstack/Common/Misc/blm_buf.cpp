/*
 * Manages reference-counted packet buffers made of pool nodes, single or linked into chains.
 * Allocation starts each node with one reference, locking adds one to every node of a chain, and
 * freeing drops one from each; the drop that reaches 0 sends the node through release_node to its
 * pool. An owner's callback, if set, is told of drops on the way. The size queries work from each
 * node's data pointer, length and usable maximum, and differ in whether they cover one node or the
 * chain.
 */
#include "blm_buf.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_guard.h"

#include "ozl/sup_time.h"

#include <cstring>

#ifdef __arm__
static_assert(sizeof(BLM_BUF) == 64, "the buffer header is 64 bytes on the board");
#endif

namespace
{

void init_node(BLM_BUF *b, uint32_t header)
{
    // The pool linkage is saved across the memset, since both the data area's start and the later
    // release depend on it.
    BLM_PNODE node = b->b_node;
    std::memset(b, 0, sizeof *b);
    b->b_node = node;
    b->b_refcnt = 1;
    b->b_datamax = BLM_Pool_DataMax(node.pn_pool);
    b->b_datap = blm_buf_data_start(b) + header;
}

BLM_BUF *new_node(BLM_PNODE *node, uint32_t header)
{
    // The linkage is the header's first member, so the node's address is also the buffer's
    // address, and a failed allocation stays null through the cast.
    auto *b = reinterpret_cast<BLM_BUF *>(node);
    if (b == nullptr)
        return nullptr;
    init_node(b, header);
    b->b_alloctime = sup_time_usec();
    return b;
}

BLM_BUF_USER_CB user_cb(const BLM_BUF *b)
{
    return (b->b_flags & BLM_BUF_FLAG_USERCB) != 0 ? b->b_usercb : nullptr;
}

void call_user_cb(BLM_BUF *b, int referenced)
{
    if (BLM_BUF_USER_CB cb = user_cb(b))
        cb(referenced, b);
}

// The count after one reference dropped, or -1 when none was left. The step that leaves 0
// is the one release that follows, whichever thread takes it.
int drop_reference(BLM_BUF *b)
{
    const uint16_t found = blm_count_take(b->b_refcnt, 1, BLM_COUNT_UNCHANGED);
    return found == 0 ? -1 : found - 1;
}

// Drops one reference for a holder that goes on: the owner's callback is read while the
// reference still holds the node, since another holder may release it once the count is
// down. The count left, or -1 when none was.
int drop_and_tell(BLM_BUF *b)
{
    const BLM_BUF_USER_CB cb = user_cb(b);
    const int left = drop_reference(b);
    // A count of 0 is not reported here, because release_node makes that call itself with
    // referenced 0.
    if (left > 0 && cb != nullptr)
        cb(1, b);
    return left;
}

// The last reference is gone: the owner is told, and the node goes back to its pool.
void release_node(BLM_BUF *b)
{
    // BLM_Buf_AbsoluteFreeChainEx comes here with references still counted, so the count is forced
    // to 0.
    blm_count_set(b->b_refcnt, 0);
    // The callback must run before the flags are cleared, as user_cb looks for the callback flag,
    // and before the pool can hand the node out again.
    call_user_cb(b, 0);
    b->b_flags = 0;
    b->b_next = nullptr;
    // A header over caller memory has no pool, and its memory stays with the caller.
    if (b->b_node.pn_pool != nullptr)
        BLM_Pool_Free(&b->b_node);
}

uint32_t vector_bytes(const BLM_BUF *b)
{
    uint32_t total = 0;
    if ((b->b_flags & BLM_BUF_FLAG_VECTORS) != 0)
        for (uint32_t i = 0; i < b->b_veccount; ++i)
            total += b->b_vec[i].v_len;
    return total;
}

BLM_BUF *last_node(BLM_BUF *b)
{
    while (blm_buf_chained(b))
        b = b->b_next;
    return b;
}

} // namespace

extern "C" {

BLM_BUF *BLM_Buf_AllocEx(BLM_POOL *pool, uint32_t header, uint32_t arg)
{
    if (header > BLM_Pool_DataMax(pool))
        return nullptr;
    return new_node(BLM_Pool_AllocEx(pool, arg), header);
}

BLM_BUF *BLM_Buf_TryAllocEx(BLM_POOL *pool, uint32_t header)
{
    if (header > BLM_Pool_DataMax(pool))
        return nullptr;
    return new_node(BLM_Pool_TryAllocEx(pool), header);
}

BLM_BUF *BLM_Buf_AllocChainEx(BLM_POOL *pool, uint32_t header, uint32_t length, uint32_t arg)
{
    const uint32_t size = BLM_Pool_DataMax(pool);
    if (header > size || size == 0)
        return nullptr;
    // Rounds up to whole nodes, with the header room counted in: header 4, length 100 and size 50
    // give 153 / 50 = 3 nodes. The 64-bit sum cannot wrap. Header and length both 0 give no nodes,
    // and so null.
    const uint64_t count = (uint64_t{header} + length + size - 1) / size;
    if (count == 0)
        return nullptr;
    BLM_BUF *head = nullptr;
    // The chain is built from its tail: each new node points at the previous head, and the first
    // one allocated stays unchained as the last node.
    for (uint64_t i = 0; i < count; ++i) {
        auto *b = reinterpret_cast<BLM_BUF *>(BLM_Pool_AllocEx(pool, arg));
        if (b == nullptr) {
            // The nodes linked so far form a proper chain, so they can all be given back at once.
            if (head != nullptr)
                BLM_Buf_FreeChainEx(head);
            return nullptr;
        }
        init_node(b, 0);
        if (head != nullptr) {
            b->b_flags = BLM_BUF_FLAG_CHAINED;
            b->b_next = head;
        }
        head = b;
    }
    // Only the head gets header room; the other nodes' data begins at the start of their area.
    head->b_datap += header;
    return head;
}

int32_t BLM_Buf_FreeEx(BLM_BUF *buf)
{
    BLM_BUF_CHECK_GUARD(buf);
    if (!AZURN_CHECK(buf != nullptr, "buf != ((void *)0)") ||
        !AZURN_CHECK(blm_buf_refs(buf) >= 1, "buf->b_refcnt >= 1"))
        return -1;
    if (blm_buf_chained(buf))
        return -1;
    const int left = drop_and_tell(buf);
    if (left < 0)
        return -1;
    if (left == 0)
        release_node(buf);
    return 0;
}

int32_t BLM_Buf_FreeChainEx(BLM_BUF *buf)
{
    BLM_BUF_CHECK_GUARD(buf);
    BLM_BUF *still_used = nullptr;
    for (BLM_BUF *b = buf; b != nullptr;) {
        // The next node is read first, because release_node clears the link and the node may then
        // be reused.
        BLM_BUF *next = blm_buf_next(b);
        const int left = drop_and_tell(b);
        if (left < 0) {
            OZL_LOG(BT_BUFFER, SUP_LOG_CRIT,
                    "BUFFER ERROR: Trying to free a buffer that was already freed (BLM_BUF*)%p",
                    static_cast<void *>(b));
            return -1;
        }
        if (left > 0) {
            still_used = b;
        } else {
            // A node that another holder keeps must not go on pointing at a released one, so it
            // becomes the end of its chain. With counts 2 and 1, the first node drops to 1 and
            // stays, the second is released, and the first is unlinked.
            if (still_used != nullptr) {
                OZL_LOG(BT_BUFFER, SUP_LOG_CRIT,
                        "BUFFER ERROR: Freed buffer (BLM_BUF*)%p but previous was still using it",
                        static_cast<void *>(b));
                still_used->b_flags &= ~BLM_BUF_FLAG_CHAINED;
                still_used->b_next = nullptr;
                still_used = nullptr;
            }
            release_node(b);
        }
        b = next;
    }
    return 0;
}

int32_t BLM_Buf_AbsoluteFreeChainEx(BLM_BUF *buf)
{
    BLM_BUF_CHECK_GUARD(buf);
    if (!AZURN_CHECK(buf != nullptr, "buf != ((void *)0)"))
        return -1;
    for (BLM_BUF *b = buf; b != nullptr;) {
        BLM_BUF *next = blm_buf_next(b);
        release_node(b);
        b = next;
    }
    return 0;
}

int32_t BLM_Buf_LockEx(BLM_BUF *buf)
{
    if (!AZURN_CHECK(buf != nullptr && blm_buf_refs(buf) != 0, "0"))
        return 0;
    const uint16_t head = blm_count_add(buf->b_refcnt, 1);
    for (BLM_BUF *b = blm_buf_next(buf); b != nullptr; b = blm_buf_next(b))
        blm_count_add(b->b_refcnt, 1);
    return head;
}

void BLM_Buf_Reset(BLM_BUF *buf, uint8_t *data, uint32_t datamax)
{
    if (buf == nullptr)
        return;
    // This also nulls the pool pointer, so a later release returns nothing to a pool.
    std::memset(buf, 0, sizeof *buf);
    buf->b_datap = data;
    buf->b_datamax = datamax;
    buf->b_refcnt = 1;
}

int32_t BLM_Buf_Append(BLM_BUF *dest, BLM_BUF *src)
{
    BLM_BUF_CHECK_GUARD(dest);
    BLM_BUF_CHECK_GUARD(src);
    // Both checks run, so that each missing buffer is reported.
    const bool dest_ok = AZURN_CHECK(dest != nullptr, "dest != ((void *)0)");
    const bool src_ok = AZURN_CHECK(src != nullptr, "src != ((void *)0)");
    const bool ok = dest_ok && src_ok;
    if (!ok || !AZURN_CHECK(src != dest, "src != dest"))
        return -1;
    if (((dest->b_flags | src->b_flags) & BLM_BUF_FLAG_VECTORS) != 0)
        return -1;
    BLM_BUF *last = last_node(dest);
    last->b_flags |= BLM_BUF_FLAG_CHAINED;
    last->b_next = src;
    // The appended nodes must survive as many frees as the node before them. If that node has 3
    // references and src has 1, extra is 2 and each src node ends with 3. The reference src came
    // with now belongs to the joined chain.
    const auto extra = static_cast<uint16_t>(blm_buf_refs(last) - 1);
    for (BLM_BUF *b = src; b != nullptr; b = blm_buf_next(b))
        blm_count_add(b->b_refcnt, extra);
    BLM_BUF_CHECK_GUARD(last);
    return 0;
}

void BLM_Buf_SetOwner(BLM_BUF *, uint32_t) {}

int32_t BLM_Buf_GetOwner(BLM_BUF *)
{
    return -1;
}

int64_t BLM_Buf_GetTimeStamp(BLM_BUF *buf)
{
    return buf != nullptr ? buf->b_alloctime : 0;
}

int64_t BLM_Buf_GetTimeSinceAlloc(BLM_BUF *buf)
{
    return buf != nullptr ? sup_time_usec() - buf->b_alloctime : 0;
}

int32_t BLM_Buf_SetUserValue(BLM_BUF *buf, uint32_t value)
{
    buf->b_uservalue = value;
    return 0;
}

int32_t BLM_Buf_SetUserCb(BLM_BUF *buf, BLM_BUF_USER_CB cb, uint32_t value)
{
    // A second callback is refused, so the first owner still hears of its node's release.
    if ((buf->b_flags & BLM_BUF_FLAG_USERCB) != 0)
        return -1;
    buf->b_flags |= BLM_BUF_FLAG_USERCB;
    buf->b_usercb = cb;
    buf->b_uservalue = value;
    return 0;
}

int32_t BLM_Buf_GetUserCb(BLM_BUF *buf, BLM_BUF_USER_CB *cb, uint32_t *value)
{
    if ((buf->b_flags & BLM_BUF_FLAG_USERCB) == 0)
        return -1;
    *cb = buf->b_usercb;
    *value = buf->b_uservalue;
    return 0;
}

int32_t BLM_Buf_DelUserCb(BLM_BUF *buf)
{
    if ((buf->b_flags & BLM_BUF_FLAG_USERCB) == 0)
        return -1;
    // The user value is left as it was.
    buf->b_flags &= ~BLM_BUF_FLAG_USERCB;
    buf->b_usercb = nullptr;
    return 0;
}

int32_t BLM_Buf_DataLen(BLM_BUF *buf)
{
    BLM_BUF_CHECK_GUARD(buf);
    uint32_t total = 0;
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b))
        total += b->b_datalen + vector_bytes(b);
    return static_cast<int32_t>(total);
}

int32_t BLM_Buf_DataLenInCurrentNode(BLM_BUF *buf)
{
    BLM_BUF_CHECK_GUARD(buf);
    return static_cast<int32_t>(buf->b_datalen + vector_bytes(buf));
}

int32_t BLM_Buf_DataMax(BLM_BUF *buf)
{
    // The head counts from its data pointer, so its header room is left out, while later nodes
    // count in full. Bytes already stored are not subtracted: two nodes of 100 with 10 bytes of
    // header room give 190.
    int64_t total = blm_buf_data_end(buf) - buf->b_datap;
    for (BLM_BUF *b = blm_buf_next(buf); b != nullptr; b = blm_buf_next(b))
        total += b->b_datamax;
    return static_cast<int32_t>(total);
}

int32_t BLM_Buf_DataMaxNoChain(BLM_BUF *buf)
{
    if (blm_buf_chained(buf))
        return -1;
    return static_cast<int32_t>(blm_buf_data_end(buf) - buf->b_datap);
}

int32_t BLM_Buf_HeaderMax(BLM_BUF *buf)
{
    return static_cast<int32_t>(buf->b_datap - blm_buf_data_start(buf));
}

int32_t BLM_Buf_CurrentHeaderMax(BLM_BUF *buf)
{
    int32_t room = BLM_Buf_HeaderMax(buf);
    // The vector table lies at the start of the data area and uses up header room: of 40 bytes,
    // two 8-byte entries leave 24.
    if ((buf->b_flags & BLM_BUF_FLAG_VECTORS) != 0)
        room -= static_cast<int32_t>(buf->b_veccount * sizeof(BLM_BUF_VEC));
    return room;
}

int32_t BLM_Buf_SpaceLeftInCurrentNode(BLM_BUF *buf)
{
    return static_cast<int32_t>(blm_buf_data_end(buf) - (buf->b_datap + buf->b_datalen));
}

int32_t BLM_Buf_SpaceLeftInLastNode(BLM_BUF *buf)
{
    return BLM_Buf_SpaceLeftInCurrentNode(last_node(buf));
}

int32_t BLM_Buf_SpaceLeftInChain(BLM_BUF *buf)
{
    int32_t total = 0;
    // Starts at the node where appending would go on, so gaps in earlier nodes are not counted.
    for (BLM_BUF *b = BLM_Buf_FindLastNonEmptyElement(buf); b != nullptr; b = blm_buf_next(b))
        total += BLM_Buf_SpaceLeftInCurrentNode(b);
    return total;
}

int32_t BLM_Buf_GetReservedFooterSpaceSize(BLM_BUF *buf)
{
    // Reserving a footer lowers b_datamax below the pool's data size, so the difference is the
    // footer: 100 against 96 gives 4. Without a pool the result is 0.
    const uint32_t size =
        buf->b_node.pn_pool != nullptr ? BLM_Pool_DataMax(buf->b_node.pn_pool) : buf->b_datamax;
    return static_cast<int32_t>(size - buf->b_datamax);
}

BLM_BUF *BLM_Buf_FindLastNonEmptyElement(BLM_BUF *buf)
{
    BLM_BUF *b = buf;
    // Stops before the first empty node, even if later ones hold data: lengths 5, 3, 0, 2 give the
    // second node. An empty head is returned itself.
    while (blm_buf_chained(b) && b->b_next->b_datalen != 0 && b->b_datalen != 0)
        b = b->b_next;
    return b;
}

BLM_BUF *BLM_Buf_GetNextBuffer(BLM_BUF *buf)
{
    return buf != nullptr ? blm_buf_next(buf) : nullptr;
}
}
