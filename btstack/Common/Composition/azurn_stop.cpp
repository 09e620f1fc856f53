/*
 * Stops the stack in stages, as posted life-cycle actions. Azurn_Stop posts a request, which
 * notifies the user manager and goes on once that is acknowledged: connected users are told to
 * stop, then the services and the stack are shut down. With no user connected, the services stop
 * at once; a forced stop also sets a timer that bounds the wait for users. Azurn_Stop_Done reports
 * the end with the parameter saved by Azurn_Stop_StackDone.
 */
#include "azurn_stop.h"

#include "azurn_init.h"
#include "azurn_lifecycle.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blt_api.h"
#include "blt_pum.h"
#include "blt_pum_app.h"
#include "blt_pum_pairing.h"
#include "blt_streaming.h"
#include "bt_hci_host.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_scan.h"
#include "btk_layer.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <atomic>
#include <stdint.h>

namespace
{

constexpr uint32_t kStopMessage = 0x1000002;

// Set once the users have been told to stop. Atomic because Azurn_Stop_IsStopping reads it without
// the K7 mutex.
std::atomic<uint8_t> stopping{0};
// The timer of a forced stop, or SUP_TIMER_INVALID when none is pending.
std::atomic<int32_t> stop_timer{SUP_TIMER_INVALID};
uint32_t stop_param;

// Force 0 becomes a null pointer and 1 a non-null one, which is all stop_request tests.
void *as_arg(uint32_t force)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(force));
}

// Linked, or a connection to it being set up.
bool connected(const BltUser &user)
{
    return user.handle != BLT_PUM_NO_USER &&
           (BtK_CM_BBCheckConn(user.handle) != 0 || BtK_CM_BB_IsPendingConn(user.handle) != 0);
}

void leave_pending_requests()
{
    BLT_PUM_ManagePINRequestExt(SUP_MSG_TIMER_ONESHOT, 0, 6);
    BLT_API_AbortWaitingConnectionsEx(0);
}

// Posts the command to every connected user; how many there were.
uint32_t post_to_users(uint32_t command)
{
    uint32_t count = 0;
    for (const BltUser &user : BLTUserMaster.users) {
        if (!connected(user))
            continue;
        sup_post_message(BPUM, command, user.handle);
        ++count;
    }
    return count;
}

void stop_services_step(void *)
{
    OZL_LOG(BT_AZURN, SUP_LOG_INFO, "Azurn_Stop services");
    // Waits before taking the mutex, so a task that needs it can still finish.
    Azurn_LifeCycle_WaitForAllTasksToBeCleared();
    sup_k7mutex_lock();
    BLT_Streaming_Main(kStopMessage, 0);
    BLTPUMStartUserActive = BLT_PUM_NO_USER;
    Azurn_Stop_StackDone(0);
    sup_k7mutex_unlock();
}

// Under the K7 mutex; false when no user was connected.
bool force_stop_users()
{
    leave_pending_requests();
    const uint32_t count = post_to_users(MBPUM_CMD_FORCE_STOP_USER);
    OZL_LOG(BT_AZURN, SUP_LOG_INFO, "Azurn_Stop %d users", static_cast<int>(count));
    BtH_ACLTries(kStopMessage, 0);
    stopping = 1;
    if (count == 0)
        return false;
    int32_t id = SUP_TIMER_INVALID;
    // Bounds the wait: if the users have not ended after AZURN_STOP_FORCE_MS, the callback stops
    // the services anyway.
    if (sup_set_timer(Azurn_Stop_TimerCb, AZURN_STOP_FORCE_MS, 0, &id, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
    else
        stop_timer = id;
    return true;
}

void force_stop_users_step(void *)
{
    sup_k7mutex_lock();
    const bool waiting = force_stop_users();
    sup_k7mutex_unlock();
    // Called after the unlock, since the services step waits for tasks and takes the mutex itself.
    if (!waiting)
        stop_services_step(nullptr);
}

void stop_users_step(void *)
{
    sup_k7mutex_lock();
    OZL_LOG(BT_AZURN, SUP_LOG_INFO, "Azurn_Stop %d users", static_cast<int>(BLTUserMaster.count));
    // No new device should find or reach the stack while its users are leaving.
    BtH_SetDiscMode(0);
    leave_pending_requests();
    if (BtH_IsInquiryOngoing() != 0)
        BtH_InquiryCancel(nullptr);
    const uint32_t count = post_to_users(MBPUM_CMD_STOP_USER);
    BtH_ACLTries(kStopMessage, 0);
    stopping = 1;
    sup_k7mutex_unlock();
    // Otherwise the user manager calls Azurn_Stop_Services once its last user is disabled.
    if (count == 0)
        stop_services_step(nullptr);
}

// Only posts the next step, so the work does not run inside the acknowledging call.
void acknowledged(uint32_t forced)
{
    Azurn_LifeCycle_PostAction(forced != 0 ? force_stop_users_step : stop_users_step, nullptr);
}

void stop_request(void *arg)
{
    const bool forced = arg != nullptr;
    sup_k7mutex_lock();
    // Also set on a repeated request, so a stop begun normally ends in BtK_ModuleForceShutdown.
    if (forced)
        Btk_SetBtkLayerState(BTK_LAYER_SHUTTING_DOWN);
    bool go_on = false;
    // The first request waits for the acknowledgement. Once stopping is set, a forced request goes
    // straight to the users and an unforced one does nothing.
    if (stopping == 0)
        BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 0, acknowledged, forced ? 1 : 0);
    else if (forced)
        go_on = !force_stop_users();
    sup_k7mutex_unlock();
    if (go_on)
        stop_services_step(nullptr);
}

} // namespace

extern "C" {

void Azurn_Stop(uint32_t force)
{
    Azurn_LifeCycle_PostAction(stop_request, as_arg(force != 0 ? 1 : 0));
}

void Azurn_Stop_TimerCb(uint32_t, uint32_t)
{
    // Cleared first, so Azurn_Stop_Services does not clear a timer that has already fired.
    stop_timer = SUP_TIMER_INVALID;
    Azurn_Stop_Services();
}

void Azurn_Stop_Services(void)
{
    // The exchange gives the id to one caller only, so the timer is cleared once.
    const int32_t id = stop_timer.exchange(SUP_TIMER_INVALID);
    if (id != SUP_TIMER_INVALID)
        sup_clear_timer(id);
    Azurn_LifeCycle_PostAction(stop_services_step, nullptr);
}

void Azurn_Stop_StackDone(uint32_t param)
{
    stop_param = param;
    if (Btk_GetBtkLayerState() == BTK_LAYER_SHUTTING_DOWN)
        BtK_ModuleForceShutdown();
    else
        BtK_ModuleShutdown();
}

void Azurn_Stop_Done(void)
{
    // The state changes before the notifications, so a listener that asks already sees the stack
    // stopped.
    Btk_SetBtkLayerState(BTK_LAYER_STOPPED);
    BLT_PUM_Notify(MBPUM_EVT_AZURN_STOP_COMPLETE, stop_param);
    BLT_PUM_Notify(MBPUM_EVT_STOP_ALL_USERS_COMPLETED, stop_param);
}

void Azurn_Stop_SetStopping(uint8_t value)
{
    stopping = value;
}

uint8_t Azurn_Stop_IsStopping(void)
{
    return stopping;
}
}
