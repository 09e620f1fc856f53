/* The intrusive lists of the GATT server (the attribute database, the prepared writes): a
 * header {head, tail, count, maximum} over entries with prev and next links, an entry in no
 * list pointing to itself. */
#pragma once

#include "azurn_log.h"

/* Appends at the tail; an entry whose links are neither both null nor both itself is logged
 * and appended all the same. */
template <typename List, typename Entry> void blp_gatt_list_append(List &list, Entry *e)
{
    if (!((e->prev == nullptr && e->next == nullptr) || (e->prev == e && e->next == e)))
        OZL_LOG(BT_BUFFER, SUP_LOG_CRIT,
                "CRITICAL: Queue corrupt or missing BLM_NODE_INIT! BLM_NODE %p has prev=%p next=%p",
                static_cast<void *>(e), static_cast<void *>(e->prev), static_cast<void *>(e->next));
    e->prev = list.tail;
    e->next = nullptr;
    if (list.tail != nullptr)
        list.tail->next = e;
    else
        list.head = e;
    list.tail = e;
    list.count++;
}

/* Unlinks an entry; it points to itself afterwards. */
template <typename List, typename Entry> void blp_gatt_list_unlink(List &list, Entry *e)
{
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        list.head = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        list.tail = e->prev;
    e->prev = e->next = e;
    list.count--;
}
