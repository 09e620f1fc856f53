/*
 * Shortens and lengthens chains at either end and manages the footer room, by changing pointers
 * and counts rather than moving content. Calls that take a BLM_BUF ** can replace the caller's
 * head or null it; those that take a BLM_BUF * keep the head node. Where a node is cut off, the
 * chained flag and b_next are cleared together before the node is released, so the remaining chain
 * no longer leads to it.
 */
#include "blm_buf_data.h"

#include "azurn_assert.h"

#include <optional>

namespace
{

BLM_BUF *trim_last_node(BLM_BUF *b)
{
    while (blm_buf_chained(b))
        b = b->b_next;
    return b;
}

bool has_vectors(const BLM_BUF *b)
{
    return (b->b_flags & BLM_BUF_FLAG_VECTORS) != 0;
}

// Ends the chain at node and drops one reference of every node cut off: a node another holder
// still references stays with it, unshared ones go back to their pools.
void cut_after(BLM_BUF *node)
{
    // Read before the link is cleared, or the rest of the chain would be lost.
    BLM_BUF *rest = blm_buf_next(node);
    node->b_flags &= ~BLM_BUF_FLAG_CHAINED;
    node->b_next = nullptr;
    if (rest != nullptr)
        BLM_Buf_FreeChainEx(rest);
}

// Releases the whole chain and nulls the head.
void release(BLM_BUF **head)
{
    BLM_Buf_FreeChainEx(*head);
    *head = nullptr;
}

// A single node's trim: refused with vectors (-1), a release when all of it goes (n); none
// when the caller trims it.
std::optional<int32_t> trim_single(BLM_BUF **head, uint32_t n)
{
    if (!AZURN_CHECK(!has_vectors(*head), "FALSE"))
        return -1;
    // No value leaves the trim to the caller, who knows which end to cut. The comparison is
    // strict, so an empty node is released even for n = 0.
    if (n < (*head)->b_datalen)
        return std::nullopt;
    release(head);
    return static_cast<int32_t>(n);
}

// Vectors dropped from the end; the rest comes off the node's own bytes.
void decrease_vectors(BLM_BUF *buf, uint32_t n)
{
    while (n > 0 && buf->b_veccount > 0) {
        BLM_BUF_VEC &last = buf->b_vec[buf->b_veccount - 1];
        // With vectors of 5 and 3 bytes and n = 6, the 3 is dropped whole and the 5 becomes 2; the
        // node's own bytes stay untouched.
        if (last.v_len > n) {
            last.v_len -= n;
            return;
        }
        n -= last.v_len;
        --buf->b_veccount;
    }
    // The flag goes with the last vector, so that later calls treat the buffer as a plain node.
    if (buf->b_veccount == 0)
        buf->b_flags &= ~BLM_BUF_FLAG_VECTORS;
    if (n > 0 && AZURN_CHECK(buf->b_datalen >= n, "buf->b_datalen >= size"))
        buf->b_datalen -= n;
}

} // namespace

extern "C" {

void BLM_Buf_IncreaseSizeInCurrentNode(BLM_BUF *buf, uint32_t n)
{
    // Only the count moves: the n bytes after the present data must already belong to the node's
    // area.
    buf->b_datalen += n;
}

void BLM_Buf_DecreaseSizeInCurrentNode(BLM_BUF *buf, uint32_t n)
{
    if (!AZURN_CHECK(buf != nullptr && buf->b_datalen >= n, "FALSE"))
        return;
    buf->b_datalen -= n;
}

void BLM_Buf_IncreaseSize(BLM_BUF *buf, uint32_t n)
{
    // Vectors come after the node's own bytes in the content, so the end of the content is the
    // last vector where there is one.
    if (has_vectors(buf) && buf->b_veccount > 0)
        buf->b_vec[buf->b_veccount - 1].v_len += n;
    else
        trim_last_node(buf)->b_datalen += n;
}

void BLM_Buf_DecreaseSize(BLM_BUF *buf, uint32_t n)
{
    AZURN_CHECK(static_cast<uint32_t>(BLM_Buf_DataLen(buf)) >= n, "BLM_Buf_DataLen(buf) >= size");
    if (has_vectors(buf)) {
        decrease_vectors(buf, n);
        return;
    }
    // Each round finds the last node again from the head, as the links run forward only. Nodes of
    // 10, 4 and 4 bytes with n = 6 lose the last node, and the middle one shrinks to 2.
    while (n > 0) {
        BLM_BUF *before = nullptr;
        BLM_BUF *last = buf;
        while (blm_buf_chained(last)) {
            before = last;
            last = last->b_next;
        }
        if (last->b_datalen > n) {
            last->b_datalen -= n;
            return;
        }
        // The head is emptied but not released, because the caller still holds it.
        if (before == nullptr) {
            last->b_datalen = 0;
            return;
        }
        n -= last->b_datalen;
        before->b_flags &= ~BLM_BUF_FLAG_CHAINED;
        before->b_next = nullptr;
        BLM_Buf_FreeEx(last);
    }
}

// Takes n bytes off the front and gives n, or -1 for a single node with vectors; *head then names
// the first node left, or null when nothing is.
int32_t BLM_Buf_AdjustChainBufData(BLM_BUF **head, uint32_t n)
{
    BLM_BUF *buf = *head;
    if (!blm_buf_chained(buf)) {
        if (auto result = trim_single(head, n))
            return *result;
    } else {
        if (n >= static_cast<uint32_t>(BLM_Buf_DataLen(buf))) {
            release(head);
            return static_cast<int32_t>(n);
        }
        if (n == 0)
            return 0;
    }
    uint32_t rest = n;
    // A node used up exactly is dropped too: with 5, 3 and 8 bytes and n = 8, the third node
    // becomes the head and its b_datap does not move.
    while (rest > 0 && buf->b_datalen <= rest && blm_buf_chained(buf)) {
        // The new head keeps its references; releasing the old chain frees the old head only.
        BLM_BUF *next = buf->b_next;
        BLM_Buf_LockEx(next);
        rest -= buf->b_datalen;
        BLM_Buf_FreeChainEx(buf);
        buf = next;
    }
    buf->b_datap += rest;
    buf->b_datalen -= rest;
    *head = buf;
    return static_cast<int32_t>(n);
}

int32_t BLM_Buf_AdjustEndBufData(BLM_BUF **head, uint32_t n)
{
    BLM_BUF *buf = *head;
    if (buf == nullptr)
        return 0;
    const auto total = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // More than the content releases everything and gives 0, unlike the front trim, which gives n.
    if (n > total) {
        release(head);
        return 0;
    }
    if (!blm_buf_chained(buf)) {
        if (auto result = trim_single(head, n))
            return *result;
        buf->b_datalen -= n;
        return static_cast<int32_t>(n);
    }
    // The end trim is counted from the front: three nodes of 5 bytes with n = 7 keep 8, so the
    // second node is cut to 3 and the third goes. When n is the whole content of a chain, the head
    // remains with length 0.
    uint32_t keep = total - n;
    BLM_BUF *node = buf;
    while (keep > node->b_datalen && blm_buf_chained(node)) {
        keep -= node->b_datalen;
        node = node->b_next;
    }
    node->b_datalen = keep;
    cut_after(node);
    return static_cast<int32_t>(n);
}

int32_t BLM_Buf_ReserveFooterSpace(BLM_BUF *buf, int32_t n)
{
    if (!AZURN_CHECK(buf != nullptr, "buf != ((void *)0)") ||
        !AZURN_CHECK(n >= 0, "footersize >= 0"))
        return 0;
    BLM_BUF *last = trim_last_node(buf);
    if (n > BLM_Buf_SpaceLeftInCurrentNode(last))
        return 0;
    // Lowering b_datamax takes the footer out of the free room that later writes see;
    // BLM_Buf_UnreserveFooterSpace raises it again.
    last->b_datamax -= static_cast<uint32_t>(n);
    return 1;
}

int32_t BLM_Buf_UnreserveFooterSpace(BLM_BUF *buf, int32_t n)
{
    if (!AZURN_CHECK(buf != nullptr, "buff != ((void *)0)"))
        return 0;
    BLM_BUF *last = trim_last_node(buf);
    if (!AZURN_CHECK(n <= BLM_Buf_GetReservedFooterSpaceSize(last),
                     "BLM_Pool_DataMax((((BLM_PNODE *)buff)->pn_pool)) >= "
                     "buff->b_datamax + footersize"))
        return 0;
    last->b_datamax += static_cast<uint32_t>(n);
    return 1;
}

int32_t BLM_Buf_ShortenChain(BLM_BUF *buf, uint32_t n)
{
    for (BLM_BUF *b = buf != nullptr ? BLM_Buf_FindLastNonEmptyElement(buf) : nullptr; b != nullptr;
         b = blm_buf_next(b)) {
        const auto room = static_cast<uint32_t>(BLM_Buf_SpaceLeftInCurrentNode(b));
        // Footer bytes already reserved count towards n, since they also lie behind the data.
        if (room + static_cast<uint32_t>(BLM_Buf_GetReservedFooterSpaceSize(b)) < n)
            continue;
        // All free room of the chosen node becomes footer, and the nodes after it are dropped.
        b->b_datamax -= room;
        cut_after(b);
        return 0;
    }
    AZURN_CHECK(false, "FALSE");
    return -1;
}
}
