/*
 * Turns discovery results into a user's supported tasks and methods, and tracks which tasks are
 * active. Both sets are masks with bit n for task n. Adding a task marks it active and may ask
 * BLM_USER_StartSDP for a global discovery; deleting the last active one arms a delayed release of
 * a connected link. Stopping a user leaves the active bits set and tells the caller whether to
 * wait. BLM_USER_Start_Notify cancels the watchdogs an event settles before it passes the event
 * on.
 */
#include "blt_usermngt_servicediscovery.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_app.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_task_stops.h"
#include "blt_pum_watchdogs.h"
#include "bt_hci_interface.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

constexpr uint64_t kReleaseAfterLastTaskMs = 2000;
constexpr uint16_t kHfpDescriptorStep = 9;
constexpr uint16_t kHfpFeaturesStep = 10;

// Tasks from 64 up give an empty mask, since shifting a 64-bit value that far is undefined;
// setting or clearing such a task changes nothing.
uint64_t bit(uint32_t task)
{
    return task < 64 ? uint64_t{1} << task : 0;
}

// The bound is tested before the index is used; a task from BLT_COD_MAXNB up counts as not done.
bool done(const BltUser &u, uint32_t task)
{
    return task < BLT_COD_MAXNB && u.partialDone[task] != 0;
}

// Names of the stop log, null for the tasks without one.
const char *stop_name(uint32_t task)
{
    switch (task) {
    case 1:
        return "HF Phone";
    case 2:
        return "PB Server";
    case 6:
        return "SAP";
    case 7:
        return "SMS Reader";
    case 8:
        return "HF HF";
    case 9:
        return "DUN";
    case 10:
        return "BNEP";
    case 11:
        return "GENERIC";
    case 12:
        return "BLT API";
    case 13:
        return "FTP Client";
    case 14:
        return "FTP Server";
    case 16:
        return "OPP Server";
    case 18:
        return "MAP MCE";
    case 21:
        return "A2DP";
    case 22:
        return "AVRCP";
    case 23:
        return "HID";
    case 24:
        return "BIP Initiator";
    default:
        return nullptr;
    }
}

// The method mask occupies the first four bytes of pbServer in native byte order; memcpy works
// whatever their alignment.
uint32_t pb_method(const BltUser &u)
{
    uint32_t method;
    memcpy(&method, u.pbServer, sizeof method);
    return method;
}

void set_pb_method(BltUser &u, uint32_t method)
{
    memcpy(u.pbServer, &method, sizeof method);
}

// The phone method a found HFP or HSP entry gives, and its features.
void set_phone(BltUser &u, const BLT_PUM_PROF_FOUND_TAB &found, uint16_t i, uint8_t method)
{
    const BLT_PUM_PROF_FOUND &f = found.entry[i];
    // 0xFFFF would pass the lower bound, so it is excluded separately. Without a usable version
    // the method of the step decides.
    if (f.step == kHfpDescriptorStep && f.value != 0xFFFF && f.value >= 0x0105) {
        const struct {
            uint16_t version;
            uint8_t method;
            const char *text;
        } versions[] = {{0x0108, 27, "Set HFP 1.8 (from SDP)"},
                        {0x0107, 26, "Set HFP 1.7 (from SDP)"},
                        {0x0106, 6, "Set HFP 1.6 (from SDP)"},
                        {0x0105, 5, "Set HFP 1.5 (from SDP)"}};
        // Ordered from newest to oldest because the first match wins: 0x0107 fails against 0x0108,
        // matches the next row and gives method 26, while anything above 0x0108 gives 27.
        for (const auto &v : versions)
            if (f.value >= v.version) {
                method = v.method;
                OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "%s", v.text);
                break;
            }
    } else if (method == 4) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Set HFP 1.0 (from SDP)");
    } else if (method == 2) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Use HSP (from SDP)");
        BLT_DevMgt_FullSet(&u.phone, 1, method, 0, 0);
        return;
    } else {
        AZURN_CHECK(false, "FALSE");
    }
    uint16_t features = 0;
    // The features count only when their entry directly follows this one; otherwise 0 is stored.
    if (i + 1 < found.count && found.entry[i + 1].step == kHfpFeaturesStep)
        features = found.entry[i + 1].value;
    else
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "Unable to find HFP Supported Features in SDP");
    BLT_DevMgt_FullSet(&u.phone, 1, method, 0, static_cast<uint8_t>(features));
}

void add_pb_method(BltUser &u, uint8_t method)
{
    uint32_t bits = 0;
    switch (method) {
    case 8:
        bits = 0x08;
        break;
    case 11:
        bits = 0x10;
        break;
    case 12:
        bits = 0x04;
        break;
    case 22:
        bits = 0x02;
        break;
    default:
        return;
    }
    const uint32_t before = pb_method(u);
    // A method already in the mask leaves everything as it is, byte 4 included.
    if ((before & bits) != 0)
        return;
    uint32_t after = before | bits;
    // Unless byte 4 is 1, adding a method also drops bit 0x20. With a mask of 0x20 and method 12,
    // the result is 0x04 when byte 4 is 0 and 0x24 when it is 1.
    if (u.pbServer[4] != 1) {
        u.pbServer[4] = 0;
        after &= ~uint32_t{0x20};
    }
    set_pb_method(u, after);
}

} // namespace

extern "C" {

void BLT_PUM_User_SetTasks(BltUser *user, const BLT_PUM_PROF_FOUND_TAB *found,
                           const BLT_PUM_SDP_STEP *steps)
{
    if (user == nullptr || found == nullptr || steps == nullptr)
        return;
    BltUser &u = *user;
    for (uint16_t i = 0; i < found->count && i < BLT_PUM_MAXREMSUPPPROF; ++i) {
        const BLT_PUM_PROF_FOUND &f = found->entry[i];
        // The step is used as an index into steps, so numbers outside the table are skipped.
        if (f.step >= BLT_PROFILELIST_SIZE)
            continue;
        const BLT_PUM_SDP_STEP &step = steps[f.step];
        const uint32_t task = step.task;
        // The first entry for task 1 decides, as the bit set here shuts out later ones.
        if (task == 1 && (u.supportedTasks & bit(1)) == 0) {
            u.supportedTasks |= bit(1);
            // A method already set is replaced only when it and the step's are both 3 or more: 5
            // gives way to a step with 4 but stays against HSP's 2, and a stored 2 stays too.
            if (!(u.phone.method != 0 && (u.phone.method < 3 || step.method < 3)))
                set_phone(u, *found, i, step.method);
        }
        // Requiring devClass 0 or 8 keeps a phone entry of another class from being overwritten.
        if (task == 8 && step.method == 17 && (u.supportedTasks & bit(8)) == 0 &&
            (u.phone.devClass == 0 || u.phone.devClass == 8)) {
            u.supportedTasks |= bit(8);
            BLT_DevMgt_FullSet(&u.phone, 8, 17, 0, static_cast<uint8_t>(f.value));
        }
        if (task == 2) {
            u.supportedTasks |= bit(2);
            add_pb_method(u, step.method);
        }
        // Maps a task to the bit it sets in commands[1], with -1 for none: task 9 sets 1 << 6,
        // which is 0x40. Tasks 20 and 22 match no branch and leave the user unchanged.
        const struct {
            uint32_t task;
            int found;
        } simple[] = {{9, 6}, {12, 8}, {19, 9}, {23, 10}, {26, -1}};
        for (const auto &s : simple)
            if (task == s.task) {
                u.supportedTasks |= bit(task);
                if (s.found >= 0)
                    u.phone.commands[1] |= static_cast<uint16_t>(1u << s.found);
            }
    }
}

uint32_t BLM_USER_AddTask(uint16_t handle, uint32_t task, uint32_t notify, uint32_t method)
{
    BltUser *user = BLM_USER_GetRamUser(handle);
    if (!AZURN_CHECK(user != nullptr, "bltUser != NULL"))
        return 0;
    BltUser &u = *user;
    uint32_t result = u.sdpStatus != 5 ? 1 : 0;
    if (u.sdpStatus == 5 || u.status > 1) {
        if (notify != 0 && u.state != 6) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLM_USER_AddTask: user status is %d", u.status);
            // State 6 is tested above, so setting it here keeps later calls from sending the event
            // again.
            u.state = 6;
            BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, handle);
        }
        u.tasksActive |= bit(task);
        if (u.status > 1)
            return result;
    } else {
        u.tasksActive |= bit(task);
    }
    BLM_USER_StartSDP(handle, 0, 255);
    if (notify == 0)
        return result;
    // Evaluated again because BLM_USER_StartSDP may have changed sdpStatus or cleared the partial
    // flags.
    result = u.sdpStatus == 5 ? 0 : (done(u, task) ? 0 : 1);
    if (task == 1) {
        u.supportedTasks |= bit(1);
        uint8_t phoneMethod = 4;
        if (method == 2) {
            phoneMethod = 2;
        } else if (method == 5) {
            // Method 5 keeps a version already known (5, 6, 26 or 27) and otherwise falls back to
            // 4.
            const uint8_t current = u.phone.method;
            phoneMethod =
                (current == 5 || current == 6 || current == 26 || current == 27) ? current : 4;
        } else {
            AZURN_CHECK(false, "FALSE");
        }
        // Adds bits 0x09 to the low byte of commands[0], so 0x20 becomes 0x29.
        BLT_DevMgt_FullSet(&u.phone, 1, phoneMethod, 0,
                           static_cast<uint8_t>((u.phone.commands[0] & 0xFF) | 0x09));
    } else if (task == 8) {
        u.supportedTasks |= bit(8);
        BLT_DevMgt_FullSet(&u.phone, 8, 17, 0, 0);
    }
    return result;
}

// Marks the task active without a discovery, an event or a change of method.
void BLM_USER_AddTaskSilently(uint16_t handle, uint32_t task)
{
    BltUser *user = BLM_USER_GetRamUser(handle);
    if (AZURN_CHECK(user != nullptr, "bltUser != NULL"))
        user->tasksActive |= bit(task);
}

void BLM_USER_DeleteTask(uint16_t handle, uint32_t task)
{
    BltUser *user = BLM_USER_GetRamUser(handle);
    if (user == nullptr)
        return;
    user->tasksActive &= ~bit(task);
    // The link is touched only once no task is left: a connected one gets 2 s before its release,
    // and without a connection the pending release timer is cleared.
    if (user->tasksActive != 0)
        return;
    if (BtK_CM_BBCheckConn(handle) != 0)
        BLT_PUM_SetReleaseConnOnTimer(handle, kReleaseAfterLastTaskMs);
    else
        BLT_PUM_ClearReleaseConnOnTimer(handle);
}

void BLM_USER_EnableTask(uint16_t handle, uint32_t task)
{
    if (BltUser *user = BLM_USER_GetRamUser(handle))
        user->supportedTasks |= bit(task);
}

void BLM_USER_DisableTask(uint16_t handle, uint32_t task)
{
    if (BltUser *user = BLM_USER_GetRamUser(handle))
        user->supportedTasks &= ~bit(task);
}

uint32_t BLT_PUM_User_StopTasks(BltUser *user)
{
    if (user == nullptr)
        return 0;
    uint32_t wait = 0;
    for (uint32_t task = 1; task < BLT_COD_MAXNB; ++task) {
        // Task 15 is passed over without a log, and the loop leaves out task 0.
        if ((user->tasksActive & bit(task)) == 0 || task == 15)
            continue;
        const char *name = stop_name(task);
        if (name == nullptr) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                    "PUM StopTasks: default case, invalid profile active.");
            continue;
        }
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "PUM StopTasks: %s Still Active: Shutting it down.",
                name);
        // Only tasks 12 and 16 get a stop call here; 1, 2 and 8 just make the caller wait.
        if (task == 12)
            BLT_PUM_TaskStops()->closeConnections(user->handle);
        else if (task == 16)
            BLT_PUM_TaskStops()->abortObjectPush();
        if (task == 1 || task == 2 || task == 8 || task == 12 || task == 16)
            wait = 1;
    }
    // Set even when no task was active and the result is 0.
    user->beingStopped = 1;
    return wait;
}

void BLM_USER_Start_Notify(uint16_t handle, uint32_t msg, uint32_t param)
{
    // An out-of-range handle skips the timers, but the event is still passed on.
    if (handle < BLM_USER_MAX_DEVICES) {
        const uint32_t reason = (param >> 16) & 0xFF;
        // The reason sits in bits 16 to 23 of param, so 0x00040002 gives 4. A failed start with
        // reason 4 or 5 leaves both watchdogs armed.
        const bool both = msg == MBPUM_EVT_USER_DISCONNECTED || msg == MBPUM_EVT_START_USER_OK ||
                          (msg == MBPUM_EVT_START_USER_KO && reason != 4 && reason != 5);
        if (msg == MBPUM_EVT_USER_CONNECTED || both)
            sup_clear_timers_by_callback(BLT_PUM_StartUserNoResponse, handle);
        if (both)
            sup_clear_timers_by_callback(BLT_PUM_StopUserNoResponse, handle);
    }
    BLT_PUM_Notify(msg, param);
}

void BLT_PUM_User_ForwardMessages(uint32_t, uint32_t) {}
}
