/* The channel queues whose buffers are their own nodes (waiting queues, stocks, saved
 * frames): pushed and popped at either end with their count kept. */
#pragma once

#include "blm_buf.h"
#include "blm_list.h"
#include "blm_queue.h"

inline void btl_queue_push_tail(BLM_QUEUE &q, BLM_BUF *buf)
{
    blm_list_push_tail(&q.q_head, &q.q_tail, &buf->b_node);
    ++q.q_count;
}

inline void btl_queue_push_front(BLM_QUEUE &q, BLM_BUF *buf)
{
    BLM_Node_CheckUnlinked(&buf->b_node);
    buf->b_node.prev = nullptr;
    buf->b_node.next = q.q_head;
    if (q.q_head != nullptr)
        q.q_head->prev = &buf->b_node;
    else
        q.q_tail = &buf->b_node;
    q.q_head = &buf->b_node;
    ++q.q_count;
}

/* The head buffer, unlinked; null when empty. */
inline BLM_BUF *btl_queue_pop(BLM_QUEUE &q)
{
    BLM_PNODE *n = blm_list_pop_head(&q.q_head, &q.q_tail);
    if (n != nullptr)
        --q.q_count;
    return reinterpret_cast<BLM_BUF *>(n);
}

inline void btl_queue_remove(BLM_QUEUE &q, BLM_BUF *buf)
{
    blm_list_remove(&q.q_head, &q.q_tail, &buf->b_node);
    --q.q_count;
}

inline BLM_BUF *btl_queue_head(const BLM_QUEUE &q)
{
    return reinterpret_cast<BLM_BUF *>(q.q_head);
}

inline BLM_BUF *btl_queue_next(const BLM_BUF *buf)
{
    return reinterpret_cast<BLM_BUF *>(buf->b_node.next);
}
