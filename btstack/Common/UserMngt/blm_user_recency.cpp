// The recency list of the stored users: head most recently connected, counters never
// increasing along next.
#include "blm_user.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_list.h"
#include "blm_user_lock.h"
#include "blt_pum.h"
#include "bt_hci_interface.h"

#include <string.h>

namespace
{

// The list is linked through nodes that lie in the table, one per handle, so nothing is allocated
// and a node is found by its handle. Users enter by BLM_USER_InsertConnectionCounter at the place
// their counter gives, or by a new connection at the head. The end of a session can move a user
// back, and the choice of a user to disconnect walks from the head. The exported functions take
// the table lock before touching the links; the local helpers rely on it being held.
constexpr int kMaxSteps = 8;
// Bit numbers in a user's mask of active tasks.
constexpr uint32_t kTaskHandsFree = 8;
constexpr uint32_t kTaskA2dp = 21;

BLM_USER_TAB &tab = BLM_USER_Tab;

// The only node of a list has no neighbours, so the head must be compared too. For this test to
// hold, a node outside the list must have both links null.
bool listed(const BLM_USER_RECENCY_NODE *n)
{
    return n->prev != nullptr || n->next != nullptr || tab.head == n;
}

// The caller has set the counter and unlinked the node. In an empty list the tail is set as well,
// otherwise the old head's back link.
void push_head(BLM_USER_RECENCY_NODE *n)
{
    n->prev = nullptr;
    n->next = tab.head;
    (tab.head != nullptr ? tab.head->prev : tab.tail) = n;
    tab.head = n;
}

// at must be in the list and n outside it; when at was the last node, n becomes the tail.
void insert_after(BLM_USER_RECENCY_NODE *at, BLM_USER_RECENCY_NODE *n)
{
    n->prev = at;
    n->next = at->next;
    (at->next != nullptr ? at->next->prev : tab.tail) = n;
    at->next = n;
}

uint16_t handle_of(const BLM_USER_RECENCY_NODE *n)
{
    return n != nullptr ? n->handle : BLM_USER_INVALID_HANDLE;
}

// The listed node of a handle, or null.
BLM_USER_RECENCY_NODE *node_of(uint16_t userHandle)
{
    if (userHandle >= BLM_USER_MAX_DEVICES)
        return nullptr;
    BLM_USER_RECENCY_NODE *n = &tab.nodes[userHandle];
    return listed(n) ? n : nullptr;
}

// Null counts as not connected, which lets walks along next stop at the end of the list.
bool connected(const BLM_USER_RECENCY_NODE *n)
{
    return n != nullptr && BtK_CM_BBCheckConn(n->handle) != 0;
}

// Rewrites the counter at offset 500 of the user's record; logged and skipped on failure.
void store_counter(uint16_t userHandle, uint32_t counter)
{
    BLM_USER_FLASH_RECORD record;
    // The record is read in full and written back with one field changed, so the user must have a
    // valid store index.
    OBJ_HANDLE h = obj_get(tab.item[userHandle].flashIndex, BLM_OBJ_TYPE_USER, 0, BLM_OBJ_KEY,
                           &record, BLM_OBJ_MODE_WRITE);
    if (h == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Opening user %d failed", userHandle);
        return;
    }
    record.userWord = counter;
    OBJ_HANDLE replaced = obj_replace(h, &record, USER_FLASH_RECORD_SIZE, 0);
    if (replaced == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Replacing user %d failed", userHandle);
        return;
    }
    // The handle to close is the one obj_replace returned, not h.
    obj_close(replaced);
}

} // namespace

extern "C" {

void BLM_USER_InsertConnectionCounter(uint16_t userHandle, uint32_t counter)
{
    if (userHandle >= BLM_USER_MAX_DEVICES)
        return;
    BLM_USER_LockGuard guard;
    BLM_USER_RECENCY_NODE *n = &tab.nodes[userHandle];
    n->counter = counter;
    // The old links are overwritten without unlinking, so the user must not be in the list when
    // this is called.
    n->prev = n->next = nullptr;
    if (tab.head == nullptr) {
        tab.head = tab.tail = n;
        return;
    }
    // A counter equal to the head's goes in front of it, and the loop below keeps the same rule: 7
    // put into 9, 7, 4 lands directly after the 9.
    if (counter >= tab.head->counter) {
        push_head(n);
        return;
    }
    BLM_USER_RECENCY_NODE *at = tab.head;
    for (int steps = 1; at->next != nullptr && at->next->counter > counter; ++steps) {
        // Eight nodes cannot need this many steps, so the links must form a ring; the user is then
        // not linked in.
        if (steps == kMaxSteps) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_CRIT, "BLM_USER_InsertConnectionCounter: list never ends");
            AZURN_CHECK(false, "FALSE");
            return;
        }
        at = at->next;
    }
    insert_after(at, n);
}

void BLM_USER_FreeConnectionCounter(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    // An unlisted user or a handle out of range gives null, and nothing happens.
    if (BLM_USER_RECENCY_NODE *n = node_of(userHandle)) {
        blm_list_remove(&tab.head, &tab.tail, n);
        n->counter = 0;
    }
}

void BLM_USER_ComputeConnectionCounter(void)
{
    BLM_USER_LockGuard guard;
    uint32_t counter = 0;
    // Walking from the tail gives the least recent user 1 and keeps the order: counters 5, 900 and
    // 0xFFFFFFFF become 1, 2 and 3. Node, store and RAM user are set together so that they agree.
    for (BLM_USER_RECENCY_NODE *n = tab.tail; n != nullptr; n = n->prev) {
        n->counter = ++counter;
        store_counter(n->handle, counter);
        if (BltUser *u = BLM_USER_GetRamUser(n->handle))
            u->connectionCounter = counter;
    }
}

void BLM_USER_UpdateConnectionCounterList(uint16_t userHandle)
{
    // This also keeps the node index below in range, since a handle of 8 or more has the store
    // index 0xFFFF.
    if (BLM_USER_GetFlashIndex(userHandle) >= BLT_PUM_MAXPAIREDDEVICES) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Non authentified user");
        return;
    }
    BLM_USER_LockGuard guard;
    BLM_USER_RECENCY_NODE *n = &tab.nodes[userHandle];
    if (tab.head == nullptr) {
        n->counter = 1;
        n->prev = n->next = nullptr;
        tab.head = tab.tail = n;
    } else if (tab.head == n) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "Already the most recently connected user");
    } else {
        // Unlinked before the renumbering, so that the user takes no number there and gets the one
        // above the rest.
        if (listed(n))
            blm_list_remove(&tab.head, &tab.tail, n);
        // Adding 1 to the maximum would wrap to 0 and rank the newest user lowest. With three
        // other users the renumbering leaves the head at 3, and this user gets 4.
        if (tab.head != nullptr && tab.head->counter == 0xFFFFFFFFu)
            BLM_USER_ComputeConnectionCounter();
        n->counter = tab.head != nullptr ? tab.head->counter + 1 : 1;
        push_head(n);
    }
    // The user is the head in each case by now. Only its RAM copy receives the counter here; the
    // stored record is not written at this point.
    if (BltUser *u = BLM_USER_GetRamUser(userHandle))
        u->connectionCounter = tab.head->counter;
}

uint16_t BLM_USER_GetMostRecentlyConnected(void)
{
    BLM_USER_LockGuard guard;
    return handle_of(tab.head);
}

uint16_t BLM_USER_GetLeastRecentlyConnected(void)
{
    BLM_USER_LockGuard guard;
    return handle_of(tab.tail);
}

uint16_t BLM_USER_GetMoreRecentlyConnected(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    const BLM_USER_RECENCY_NODE *n = node_of(userHandle);
    // The head and an unlisted user both give 0xFFFF.
    return handle_of(n != nullptr ? n->prev : nullptr);
}

uint16_t BLM_USER_GetLessRecentlyConnected(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    const BLM_USER_RECENCY_NODE *n = node_of(userHandle);
    return handle_of(n != nullptr ? n->next : nullptr);
}

uint32_t BLM_USER_UpdateTabOrder(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    BLM_USER_RECENCY_NODE *n = node_of(userHandle);
    if (n == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLM_USER_UpdateTabOrder: The user is not in the list");
        return 0;
    }
    // A finished connection means the user is already back, so it keeps its place; a connection
    // still pending does not count.
    if (connected(n) && BtK_CM_BB_IsPendingConn(userHandle) == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "BLM_USER_UpdateTabOrder: The user has just been reconnected");
        return 1;
    }
    if (!connected(n->next))
        return 1;
    // Only the unbroken run of connected users directly behind is passed: if A ended and B and C
    // are connected but D is not, A, B, C, D becomes B, C, A, D.
    BLM_USER_RECENCY_NODE *last = n->next;
    while (connected(last->next))
        last = last->next;
    blm_list_remove(&tab.head, &tab.tail, n);
    insert_after(last, n);
    return 1;
}

uint16_t BLM_USER_FindUserToDisconnect(void)
{
    BLM_USER_LockGuard guard;
    uint16_t a2dp = BLM_USER_INVALID_HANDLE;
    for (const BLM_USER_RECENCY_NODE *n = tab.head; n != nullptr; n = n->next) {
        const BltUser *u = BLM_USER_GetRamUser(n->handle);
        // A listed user need not be in RAM, and without a RAM user its tasks are unknown.
        if (u == nullptr)
            continue;
        if ((u->tasksActive >> kTaskHandsFree & 1u) != 0) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "HF HF user found");
            return n->handle;
        }
        // The first A2DP user is only remembered, because a hands-free user further down still
        // takes precedence.
        if (a2dp == BLM_USER_INVALID_HANDLE && (u->tasksActive >> kTaskA2dp & 1u) != 0)
            a2dp = n->handle;
    }
    if (a2dp != BLM_USER_INVALID_HANDLE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "A2DP user found");
        return a2dp;
    }
    if (tab.head != nullptr)
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "last user found");
    // The fallback may be a user that is not in RAM; an empty list gives 0xFFFF.
    return handle_of(tab.head);
}
}
