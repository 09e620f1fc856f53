/*
 * Sets the power mode of a user's link and tells each requester the outcome. BtK_CM_BBSetConnMode
 * answers at once when the outcome is already known, else it parks the request in
 * BtK_ModeReqQueue. BtK_CM_BBConnModeCb takes the reported event, finishes the requests it settles
 * and replays one that is still waiting. The sniff switch sits on top: a mask per user records who
 * forbids sniff. BtK_Init_ModeReqPool has to run first, because without the pool nothing can be
 * queued.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_did_links.h"
#include "blm_list.h"
#include "blm_pool.h"
#include "blm_queue.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sniff.h"
#include "bt_hci_users.h"

namespace
{

// The node must stay the first member: pool blocks and queue nodes are cast straight to ModeReq.
struct ModeReq {
    BLM_PNODE node;
    uint16_t user;
    uint32_t mode;
    BtK_ModeCb cb;
};

BLM_POOL BtK_ModeReqPool;
BLM_QUEUE BtK_ModeReqQueue{nullptr, nullptr, 0, BTK_MODE_REQUESTS};
bool pool_made;

// For events outside the ACTIVE to PARK range; BtK_CM_BBConnModeCb then finishes all requests of
// the user, whatever mode they asked for.
constexpr uint32_t kNoMode = 4;

// What the behaviours' sniff handler asks of the links.
const BLM_DID_LINKS kDidLinks = {.enableSniffMode = BtK_CM_EnableSniffMode};

void answer(BtK_ModeCb cb, uint16_t user, uint32_t event)
{
    if (cb != nullptr)
        cb(user, event);
}

uint32_t event_of_current(uint32_t mode)
{
    if (mode == BTK_MODE_ACTIVE)
        return MBT_MODE_CMODE_ACTIVE;
    return mode == BTK_MODE_SNIFF ? MBT_MODE_CMODE_SNIFF : MBT_MODE_CMODE_ERROR;
}

uint32_t mode_of_event(uint32_t event)
{
    return event >= MBT_MODE_CMODE_ACTIVE && event <= MBT_MODE_CMODE_PARK
               ? event - MBT_MODE_CMODE_ACTIVE
               : kNoMode;
}

// false when the pool is empty.
bool enqueue(uint16_t user, uint32_t mode, BtK_ModeCb cb)
{
    auto *r =
        reinterpret_cast<ModeReq *>(pool_made ? BLM_Pool_TryAllocEx(&BtK_ModeReqPool) : nullptr);
    if (r == nullptr)
        return false;
    r->user = user;
    r->mode = mode;
    r->cb = cb;
    BLM_Node_CheckUnlinked(&r->node);
    blm_list_push_tail(&BtK_ModeReqQueue.q_head, &BtK_ModeReqQueue.q_tail, &r->node);
    BtK_ModeReqQueue.q_count++;
    return true;
}

void unlink(ModeReq *r)
{
    blm_list_remove(&BtK_ModeReqQueue.q_head, &BtK_ModeReqQueue.q_tail, &r->node);
    BtK_ModeReqQueue.q_count--;
}

} // namespace

extern "C" {

void BtK_Init_ModeReqPool(void)
{
    BLM_DID_RegisterLinks(&kDidLinks);
    if (pool_made)
        return;
    pool_made = BLM_Pool_Init(&BtK_ModeReqPool, sizeof(ModeReq), 0, BTK_MODE_REQUESTS) == 0;
    AZURN_CHECK(pool_made, "BtK_ModeReqPool made");
}

void BtK_CM_BBSetConnMode(uint16_t user, uint32_t mode, BtK_ModeCb cb)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    if (address == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "%s: Error userHandle:%d &bdaddr:0x%p", __func__, user,
                static_cast<const void *>(address));
        AZURN_CHECK(false, "bdaddr != NULL");
        answer(cb, user, MBT_MODE_CMODE_ERROR);
        return;
    }
    // Under the HCI lock: the receive task may be removing the link.
    if (BtH_CheckConn(address) == 0) {
        answer(cb, user, MBT_MODE_CMODE_ERROR);
        return;
    }
    const uint16_t current = BtH_Check_ConnMode(address);
    // Checked before the comparison below, because the current mode may be about to change and
    // would give a premature answer.
    if (BtH_Read_ModeunderChange(address) != 0) {
        // Replayed when the change under way reports for this user.
        if (!enqueue(user, mode, cb))
            answer(cb, user, MBT_MODE_CMODE_ERROR);
        return;
    }
    if (current == mode) {
        answer(cb, user, event_of_current(mode));
        return;
    }
    // Queued before the change is asked, since BtH_Set_ConnMode may report at once and the report
    // must find the request.
    if (!enqueue(user, mode, cb)) {
        answer(cb, user, MBT_MODE_CMODE_ERROR);
        return;
    }
    BtH_Set_ConnMode(nullptr, address, static_cast<uint8_t>(mode), 0xFFFF);
}

void BtK_CM_BBConnModeCb(const uint8_t *address, uint32_t event)
{
    const uint16_t user = BtH_Users()->userFromAddress(address);
    const uint32_t mode = mode_of_event(event);
    // Taken out first: a callback may queue a new request, which this result must not complete.
    BLM_PNODE *done_head = nullptr;
    BLM_PNODE *done_tail = nullptr;
    for (BLM_PNODE *n = BtK_ModeReqQueue.q_head; n != nullptr;) {
        auto *r = reinterpret_cast<ModeReq *>(n);
        n = n->next;
        // With sniff reported for a user who queued sniff and active, the sniff request is
        // finished here and the active one stays for the replay below.
        if (r->user == user && (mode == kNoMode || r->mode == mode)) {
            unlink(r);
            blm_list_push_tail(&done_head, &done_tail, &r->node);
        }
    }
    while (BLM_PNODE *n = blm_list_pop_head(&done_head, &done_tail)) {
        auto *r = reinterpret_cast<ModeReq *>(n);
        const BtK_ModeCb cb = r->cb;
        // Freed before the callback runs, so that a callback asking for another mode can use this
        // block.
        BLM_Pool_Free(n);
        answer(cb, user, event);
    }
    if (mode == kNoMode)
        return;
    for (BLM_PNODE *n = BtK_ModeReqQueue.q_head; n != nullptr; n = n->next) {
        auto *r = reinterpret_cast<ModeReq *>(n);
        if (r->user != user)
            continue;
        // Copied because the block is freed before the call. The loop ends after one replay: the
        // call can change the queue, which makes n unusable.
        const ModeReq next = *r;
        unlink(r);
        BLM_Pool_Free(&r->node);
        BtK_CM_BBSetConnMode(next.user, next.mode, next.cb);
        return;
    }
}

void BtK_CM_EnableSniffMode(const uint8_t *address, uint8_t enable, uint32_t bits)
{
    const BTH_USERS *users = BtH_Users();
    const uint16_t user = users->userFromAddress(address);
    // Example: with bits 1 and 4 set the mask is 5; clearing 1 leaves 4, so sniff stays forbidden
    // until that bit goes too.
    uint32_t *mask = users->sniffDisableBits(user);
    if (mask == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "bdaddr not connected");
        return;
    }
    if (enable == 0) {
        *mask |= bits;
        if (*mask != 0)
            BtK_CM_BBSetConnMode(user, BTK_MODE_ACTIVE, BtK_CM_DisableSniffMode_Delayed_Cb);
        return;
    }
    *mask &= ~bits;
    if (*mask != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Cannot enable sniff, proto bits = 0x%X",
                static_cast<unsigned>(*mask));
        return;
    }
    BtH_SetSniffAuthorized(address, 1);
    BtH_EnableSniffModeInLinkPolicy(BtH_Find_Link_Idx(address, BTH_LINK_ACL));
}

// Acts only on a confirmed active mode. The address is looked up again because the request may
// have waited in the queue and the user may be gone by now.
void BtK_CM_DisableSniffMode_Delayed_Cb(uint16_t user, uint32_t event)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    if (event != MBT_MODE_CMODE_ACTIVE || address == nullptr)
        return;
    BtH_DisableSniffModeInLinkPolicy(BtH_Find_Link_Idx(address, BTH_LINK_ACL));
    BtH_SetSniffAuthorized(address, 0);
}
}
