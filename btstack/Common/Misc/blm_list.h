/* The doubly linked lists of pool nodes (a pool's free list, the stack's queues): a head and
 * a tail linked through the nodes' prev and next. */
#pragma once

#include "blm_pool.h"

inline void blm_list_push_tail(BLM_PNODE **head, BLM_PNODE **tail, BLM_PNODE *n)
{
    n->prev = *tail;
    n->next = nullptr;
    if (*tail != nullptr)
        (*tail)->next = n;
    else
        *head = n;
    *tail = n;
}

/* The head node, unlinked (prev and next null); null for an empty list. */
inline BLM_PNODE *blm_list_pop_head(BLM_PNODE **head, BLM_PNODE **tail)
{
    BLM_PNODE *n = *head;
    if (n == nullptr)
        return nullptr;
    *head = n->next;
    if (*head != nullptr)
        (*head)->prev = nullptr;
    else
        *tail = nullptr;
    n->prev = nullptr;
    n->next = nullptr;
    return n;
}

/* Unlinks n, a member of the list, from anywhere in it (prev and next null afterwards). */
inline void blm_list_remove(BLM_PNODE **head, BLM_PNODE **tail, BLM_PNODE *n)
{
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        *head = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        *tail = n->prev;
    n->prev = nullptr;
    n->next = nullptr;
}
