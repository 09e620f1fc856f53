#include "blm_buf_data.h"

#include "azurn_assert.h"
#include "azurn_log.h"

#include <cstring>

namespace
{

// Moves the head's bytes and vectors from offset on into tail, whose vector array lies at the
// start of its data area.
void move_vectors(BLM_BUF *head, BLM_BUF *tail, uint32_t offset)
{
    tail->b_flags = head->b_flags & ~BLM_BUF_FLAG_USERCB;
    tail->b_next = head->b_next;
    tail->b_vec = reinterpret_cast<BLM_BUF_VEC *>(blm_buf_data_start(tail));
    uint32_t first = 0; // first vector that moves, whole or in part
    uint32_t cut = 0;   // bytes of that vector that stay with the head
    if (offset < head->b_datalen) {
        tail->b_datalen = head->b_datalen - offset;
        std::memcpy(tail->b_datap, head->b_datap + offset, tail->b_datalen);
        head->b_datalen = offset;
    } else {
        cut = offset - head->b_datalen;
        while (cut > 0 && cut >= head->b_vec[first].v_len)
            cut -= head->b_vec[first++].v_len;
    }
    for (uint32_t i = first; i < head->b_veccount; ++i) {
        BLM_BUF_VEC v = head->b_vec[i];
        if (i == first) {
            v.v_data += cut;
            v.v_len -= cut;
        }
        tail->b_vec[tail->b_veccount++] = v;
    }
    if (cut > 0)
        head->b_vec[first].v_len = cut;
    head->b_veccount = first + (cut > 0 ? 1 : 0);
    if (head->b_veccount == 0)
        head->b_flags &= ~BLM_BUF_FLAG_VECTORS;
}

// Moves the node's bytes after keep to the end of tail's data area, so that all of its front
// is header room; tail takes over the rest of the chain.
void move_rest(BLM_BUF *node, BLM_BUF *tail, uint32_t keep)
{
    const uint32_t rest = node->b_datalen - keep;
    tail->b_datap = blm_buf_data_end(tail) - rest;
    tail->b_datalen = rest;
    std::memcpy(tail->b_datap, node->b_datap + keep, rest);
    tail->b_flags = node->b_flags & BLM_BUF_FLAG_CHAINED;
    tail->b_next = node->b_next;
    node->b_datalen = keep;
}

} // namespace

extern "C" {

BLM_BUF *BLM_Buf_Split(BLM_BUF *buf, uint32_t header, uint32_t offset)
{
    if (!AZURN_CHECK(buf != nullptr, "src != ((void *)0)"))
        return nullptr;
    if (offset == 0 || offset >= static_cast<uint32_t>(BLM_Buf_DataLen(buf)))
        return nullptr;
    const bool vectors = (buf->b_flags & BLM_BUF_FLAG_VECTORS) != 0;
    BLM_BUF *split = buf; // the node holding the last byte before offset
    uint32_t keep = offset;
    if (!vectors)
        while (keep > split->b_datalen) {
            keep -= split->b_datalen;
            split = split->b_next;
        }
    // Every node is taken before anything changes, so that a missing one leaves the chain.
    const bool moves_bytes = vectors || keep < split->b_datalen;
    BLM_BUF *fresh = nullptr;
    if (moves_bytes) {
        const uint32_t room =
            vectors ? static_cast<uint32_t>(BLM_Buf_HeaderMax(buf))
                    : BLM_Pool_DataMax(split->b_node.pn_pool) - (split->b_datalen - keep);
        fresh = BLM_Buf_AllocEx(split->b_node.pn_pool, room, 0);
        if (fresh == nullptr)
            return nullptr;
    }
    BLM_BUF *tail = moves_bytes ? fresh : split->b_next;
    BLM_BUF *front = nullptr;
    if (header > static_cast<uint32_t>(BLM_Buf_HeaderMax(tail))) {
        BLM_POOL *pool = tail->b_node.pn_pool;
        front = BLM_Buf_AllocEx(pool, BLM_Pool_DataMax(pool), 0);
        if (front == nullptr) {
            if (fresh != nullptr)
                BLM_Buf_FreeEx(fresh);
            return nullptr;
        }
    }
    if (vectors)
        move_vectors(buf, fresh, offset);
    else if (moves_bytes)
        move_rest(split, fresh, keep);
    split->b_flags &= ~BLM_BUF_FLAG_CHAINED;
    split->b_next = nullptr;
    if (front != nullptr) {
        front->b_flags = BLM_BUF_FLAG_CHAINED;
        front->b_next = tail;
        tail = front;
    }
    return tail;
}

int32_t BLM_Buf_Optimize(BLM_BUF *buf)
{
    if (!blm_buf_chained(buf))
        return static_cast<int32_t>(buf->b_datalen);
    const auto total = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    const int header = BLM_Buf_HeaderMax(buf);
    const auto room = static_cast<uint32_t>(blm_buf_data_end(buf) - buf->b_datap);
    if (buf->b_datalen == total || room < total) {
        OZL_LOG(BT_BUFFER, SUP_LOG_ERR, "OPTIMIZE BUF datamax:%d length:%d (header:%d) - Failed",
                static_cast<int>(buf->b_datamax), static_cast<int>(total), header);
        return -1;
    }
    while (blm_buf_chained(buf)) {
        BLM_BUF *next = buf->b_next;
        std::memmove(buf->b_datap + buf->b_datalen, next->b_datap, next->b_datalen);
        buf->b_datalen += next->b_datalen;
        buf->b_flags = static_cast<uint16_t>((buf->b_flags & ~BLM_BUF_FLAG_CHAINED) |
                                             (next->b_flags & BLM_BUF_FLAG_CHAINED));
        buf->b_next = next->b_next;
        // Unlinked, the node loses the chain's reference: another holder keeps it.
        next->b_flags &= ~BLM_BUF_FLAG_CHAINED;
        next->b_next = nullptr;
        BLM_Buf_FreeEx(next);
    }
    OZL_LOG(BT_BUFFER, SUP_LOG_INFO, "OPTIMIZE BUF datamax:%d length:%d (header:%d) - Done",
            static_cast<int>(buf->b_datamax), static_cast<int>(total), header);
    return static_cast<int32_t>(buf->b_datalen);
}
}
