/*
 * Keeps the pending service discoveries of users in one linked queue and decides when the next one
 * starts. A request enters through BLM_USER_StartSDP, which either finds nothing to do or tries to
 * queue an entry from a fixed pool. An entry that may run at once is handed to
 * BLT_PUM_Main_SDProcess; the others wait for BLT_PUM_SDPTimerCb to serve the head. The queue, the
 * pool and the running flag are shared and not locked here, so callers must hold the mutex named
 * in the header.
 */
#include "blt_usermngt_servicediscovery.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_watchdogs.h"
#include "bt_hci_link_cmds.h"
#include "ozl/sup_timer.h"

namespace
{

constexpr uint32_t kQueueDeviceIdService = 20;
constexpr uint64_t kStartWatchdogMs = 30000;

// Fixed storage for the queue. The used flag tells a free entry from a queued one, so an entry
// must leave the list before the flag drops.
BLT_PUM_SDP_ENTRY pool[BLT_PUM_SDP_QUEUE_SIZE];

// A timer that cannot be set is only logged; the queue then waits until another call serves it.
void arm_retry()
{
    if (sup_set_timer(BLT_PUM_SDPTimerCb, BLT_PUM_SDP_RETRY_MS, 0, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}

} // namespace

// The entry must not be null: its fields are reset even when the walk does not find it, and count
// then stays as it was.
extern "C" void BLT_PUM_RemoveSDPEntry(BLT_PUM_SDP_ENTRY *entry)
{
    BLT_PUM_SDP_QUEUE &q = BLTSDPUserQueue;
    BLT_PUM_SDP_ENTRY *previous = nullptr;
    for (BLT_PUM_SDP_ENTRY *e = q.head; e != nullptr; previous = e, e = e->next) {
        if (e != entry)
            continue;
        (previous != nullptr ? previous->next : q.head) = e->next;
        // Removing the last entry moves tail back to the one before it, or to null when the queue
        // empties. add() appends through tail->next and relies on this.
        if (q.tail == e)
            q.tail = previous;
        --q.count;
        break;
    }
    entry->next = nullptr;
    entry->used = 0;
}

namespace
{

uint32_t add(uint16_t user, uint32_t service, uint32_t param, bool toHead)
{
    // The per-service flags of a user only have room for services 0 to 30.
    if (service > BLT_PUM_SDP_MAX_SERVICE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "AddSDPUser - invalid service %d", service);
        return 0;
    }
    BLT_PUM_SDP_QUEUE &q = BLTSDPUserQueue;
    // Requests for one user and service are distinct when param differs: service 10 with params 3
    // and 4 gives two entries. Service 20 ignores param, so the second request is refused and the
    // first param stays.
    for (const BLT_PUM_SDP_ENTRY *e = q.head; e != nullptr; e = e->next)
        if (e->handle == user && e->service == service &&
            (service == kQueueDeviceIdService || e->param == param)) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "AddSDPUser - already in the queue %d", user);
            return 0;
        }
    BLT_PUM_SDP_ENTRY *entry = nullptr;
    for (BLT_PUM_SDP_ENTRY &e : pool)
        if (e.used == 0) {
            entry = &e;
            break;
        }
    if (entry == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "AddSDPUser -  lack");
        return 0;
    }
    *entry = {user, service, param, nullptr, 1};
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "AddSDPUser - queue %d toHead=%d", user, toHead ? 1 : 0);
    if (q.head == nullptr) {
        q.head = q.tail = entry;
    } else if (toHead) {
        entry->next = q.head;
        q.head = entry;
    } else {
        q.tail->next = entry;
        q.tail = entry;
    }
    ++q.count;
    return 1;
}

void start(uint16_t handle)
{
    BLT_PUM_Main_SDProcess(handle, SUP_MSG_START, nullptr, 0, handle);
}

uint32_t start_partial(BltUser &u, uint32_t service, uint32_t param)
{
    // The caller has already limited service to 30, which keeps this index in range.
    if (u.sdpStatus != 1 && u.partialDone[service] != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLM_USER_StartSDP user=%d sdp is already done",
                u.handle);
        return 0;
    }
    // The new entry is part of count, so 1 means it is alone and may start now. A refused entry,
    // or others in the queue, still gives the answer 1.
    if (BLT_PUM_AddSDPUser(u.handle, service, param) == 0 || BLTSDPUserQueue.count > 1)
        return 1;
    start(u.handle);
    return 1;
}

uint32_t start_global(BltUser &u, uint32_t param)
{
    // A discovery with status 5 is repeated only in state 2 or 3; otherwise its results stand and
    // 0 is returned.
    if (u.sdpStatus == 5) {
        if (u.state != 2 && u.state != 3)
            return 0;
        if (BLT_PUM_AddSDPUser(u.handle, 0, param) == 0)
            return 1;
        // Reset only after the entry was accepted, so a refused request keeps the earlier results.
        // BLT_PUM_SDPTimerCb serves a user only with status 0.
        u.sdpStatus = 0;
        for (uint8_t &done : u.partialDone)
            done = 0;
        if (BLTSDPUserQueue.count == 1) {
            u.status = 1;
            start(u.handle);
        }
        return 1;
    }
    // This branch leaves the start to the timer callback, which first claims BLTPUMStartUserActive
    // and sends the start event.
    if (u.state == 3) {
        if (BLT_PUM_AddSDPUser(u.handle, 0, param) != 0)
            u.sdpStatus = 0;
        if (!BLTSDPUserRunning)
            arm_retry();
        return 1;
    }
    if (BLTSDPUserRunning) {
        BLT_PUM_AddSDPUser(u.handle, 0, param);
        return 1;
    }
    // Nothing runs at this point, so the entry may pass the waiting ones, and head remains the
    // discovery being run.
    if (BLT_PUM_AddSDPUserToHead(u.handle, 0, param) == 0) {
        if (BLTSDPUserQueue.count > 1)
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLM_USER_StartSDP - queue occupation:%d",
                    BLTSDPUserQueue.count);
        return 1;
    }
    // Others were waiting, perhaps on an armed retry; it is dropped because this user starts now.
    if (BLTSDPUserQueue.count > 1) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLM_USER_StartSDP clearing BLT_PUM_SDPTimerCb");
        sup_clear_timers_by_callback(BLT_PUM_SDPTimerCb, 0);
    }
    u.status = 1;
    start(u.handle);
    return 1;
}

} // namespace

extern "C" {

BLT_PUM_SDP_QUEUE BLTSDPUserQueue;
bool BLTSDPUserRunning;

// A retry still pending is not cancelled here; it finds head null and does nothing.
void BLT_PUM_SDPUserList_Init(void)
{
    for (BLT_PUM_SDP_ENTRY &e : pool)
        e = {};
    BLTSDPUserQueue = {};
    BLTSDPUserRunning = false;
}

uint32_t BLT_PUM_AddSDPUser(uint16_t user, uint32_t service, uint32_t param)
{
    return add(user, service, param, false);
}

uint32_t BLT_PUM_AddSDPUserToHead(uint16_t user, uint32_t service, uint32_t param)
{
    return add(user, service, param, true);
}

// The state machine is told to end before the entries go, and the queue is served last, when none
// of this user's entries can be picked.
void BLT_PUM_DeleteSDPUser(BltUser *user)
{
    if (user == nullptr)
        return;
    const uint16_t handle = user->handle;
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "DeleteSDPUser : %d,%d", handle, BLTSDPUserQueue.count);
    BLT_PUM_Main_SDProcess(handle, SUP_MSG_END, nullptr, 0, handle);
    for (BLT_PUM_SDP_ENTRY *e = BLTSDPUserQueue.head; e != nullptr;) {
        // Read before the removal, which sets e->next to null.
        BLT_PUM_SDP_ENTRY *next = e->next;
        if (e->handle == handle) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "DeleteSDPUser FREE: %d", e->service);
            BLT_PUM_RemoveSDPEntry(e);
        }
        e = next;
    }
    BLT_PUM_SDPTimerCb(SUP_MSG_TIMER_ONESHOT, 0);
}

uint32_t BLM_USER_StartSDP(uint16_t handle, uint32_t service, uint32_t param)
{
    BltUser *u = BLM_USER_GetRamUser(handle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLM_USER_StartSDP user is NULL");
        return 1;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLM_USER_StartSDP user=%d bserv=%d sdpStatus=%d", handle,
            service, u->sdpStatus);
    if (service > BLT_PUM_SDP_MAX_SERVICE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLM_USER_StartSDP user=%d bserv=%d refused", handle,
                service);
        return 0;
    }
    return service != 0 ? start_partial(*u, service, param) : start_global(*u, param);
}

void BLT_PUM_SDPTimerCb(uint32_t msg, uint32_t)
{
    // An empty queue arms no new timer, which ends the retry cycle.
    if (msg != SUP_MSG_TIMER_ONESHOT || BLTSDPUserQueue.head == nullptr)
        return;
    if (BLTSDPUserRunning) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLT_PUM_SDPTimerCb ignored (SDP is already running)");
        return;
    }
    if (BtH_IsNewConnAllowed() == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLT_PUM_SDPTimerCb - rescheduled");
        arm_retry();
        return;
    }
    BLT_PUM_SDP_ENTRY *head = BLTSDPUserQueue.head;
    BltUser *u = BLM_USER_GetRamUser(head->handle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLT_PUM_SDPTimerCb - userhdl:%d - bltuser == NULL",
                head->handle);
        BLT_PUM_RemoveSDPEntry(head);
        return;
    }
    if (BLM_USER_IsPairing(u->handle) != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG,
                "BLT_PUM_SDPTimerCb - rescheduled (User is in pairing process)");
        arm_retry();
        return;
    }
    if (u->sdpStatus != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLT_PUM_SDPTimerCb - userhdl=%d sdpstatus=%d",
                u->handle, u->sdpStatus);
        return;
    }
    if (u->state == 3 && head->service == 0) {
        // One user at a time may be in this start phase. A user that already holds the claim
        // passes again.
        if (BLTPUMStartUserActive != BLT_PUM_NO_USER && BLTPUMStartUserActive != u->handle) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "Azurn is waiting for starting user");
            arm_retry();
            return;
        }
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Azurn is starting user %d", u->handle);
        BLTPUMStartUserActive = u->handle;
        // The handle is the timer's parameter, by which BLM_USER_Start_Notify cancels the watchdog
        // for this user alone.
        if (sup_set_timer(BLT_PUM_StartUserNoResponse, kStartWatchdogMs, u->handle, nullptr, 0) !=
            0)
            OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                    __FILE__);
        BLT_PUM_Notify(MBPUM_EVT_START_USER_FROM_AZURN, u->handle);
    }
    u->status = 1;
    start(u->handle);
}
}
