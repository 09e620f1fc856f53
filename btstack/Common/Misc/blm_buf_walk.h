/* Walks over a chain's content: node by node, each node's own bytes and then its vectors. */
#pragma once

#include "blm_buf.h"

#include <algorithm>
#include <cstring>

/* Calls f(bytes, count, node) for each non-empty piece of the content range [offset,
 * offset + length) in order, until f gives false; the bytes visited. */
template <class F> uint32_t blm_buf_visit(BLM_BUF *buf, uint32_t offset, uint32_t length, F &&f)
{
    uint32_t done = 0;
    auto piece = [&](uint8_t *data, uint32_t len, BLM_BUF *node) {
        if (done == length)
            return false;
        if (offset >= len) {
            offset -= len;
            return true;
        }
        const uint32_t n = std::min(len - offset, length - done);
        const bool more = f(data + offset, n, node);
        offset = 0;
        done += n;
        return more && done < length;
    };
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b)) {
        if (!piece(b->b_datap, b->b_datalen, b))
            return done;
        if ((b->b_flags & BLM_BUF_FLAG_VECTORS) != 0)
            for (uint32_t i = 0; i < b->b_veccount; ++i)
                if (!piece(b->b_vec[i].v_data, b->b_vec[i].v_len, b))
                    return done;
    }
    return done;
}

/* Writes bytes into a chain from a node on, each node's free room after its data in turn;
 * with reset, every node entered after the first starts at length 0. */
struct BlmBufWriter {
    BLM_BUF *node;
    bool reset;

    uint32_t put(const uint8_t *bytes, uint32_t count)
    {
        uint32_t written = 0;
        while (written < count && node != nullptr) {
            const auto room = static_cast<uint32_t>(BLM_Buf_SpaceLeftInCurrentNode(node));
            if (room == 0) {
                if (!blm_buf_chained(node))
                    break;
                node = node->b_next;
                if (reset)
                    node->b_datalen = 0;
                continue;
            }
            const uint32_t n = std::min(room, count - written);
            std::memcpy(node->b_datap + node->b_datalen, bytes + written, n);
            node->b_datalen += n;
            written += n;
        }
        return written;
    }
};
