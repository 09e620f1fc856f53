/* The doubly linked lists of pool nodes (a pool's free list, the stack's queues) and of any
 * other record with prev and next: a head and a tail linked through the nodes' prev and next. */
#pragma once

#include "blm_pool.h"

template <typename Node> inline void blm_list_push_tail(Node **head, Node **tail, Node *n)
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
template <typename Node> inline Node *blm_list_pop_head(Node **head, Node **tail)
{
    Node *n = *head;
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
template <typename Node> inline void blm_list_remove(Node **head, Node **tail, Node *n)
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
