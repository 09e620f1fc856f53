/*
 * Runs service discovery over SDP for one user at a time, as a state machine driven by the
 * messages BLT_PUM_Main_SDProcess receives. A start message takes the head of the user queue:
 * service 0 scans the whole profile table, another service only the steps of its own task. Each
 * reply, found or not, moves listscanidx on and sends the next request, until finish removes the
 * entry, hands the results over and has the queue served again. The scan position, the table of
 * found steps and the running flag are shared by all users, so two scans must not overlap.
 */
#include "blt_usermngt_servicediscovery.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_did.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_authentify.h"
#include "blt_pum_log.h"
#include "bt_hci_interface.h"
#include "bt_sdp_client.h"
#include "bt_sdp_readers.h"
#include "ozl/sup_timer.h"

namespace
{

// A service number from the queue, not to be confused with kAttStep, which has the same value but
// is an index into the profile table.
constexpr uint32_t kDeviceIdService = 20;
// Marks a table step that only asks whether the service exists.
constexpr uint16_t kNoAttribute = 0xFFFF;
constexpr uint16_t kPnpUuid = 0x1200;
// The step constants are positions in cBLTPUMProfileList and must follow any reordering of that
// table.
constexpr uint16_t kAppleStep = 6;
constexpr uint16_t kAvrcpStep = 8;
constexpr uint16_t kAttStep = 20;
constexpr uint32_t kAttTask = 26;
constexpr uint8_t kApplePlatform = 3;

bool stopping(const BltUser &u)
{
    return u.state == 1 || u.state == 7 || u.state == 8;
}

// Sends the request of the current step. The handle is passed as context and comes back with the
// reply, which is how the callback finds the user again.
void issue(uint16_t handle)
{
    if (!AZURN_CHECK(listscanidx < BLT_PROFILELIST_SIZE, "listscanidx < BLT_PROFILELIST_SIZE"))
        return;
    const BLT_PUM_SDP_STEP &step = cBLTPUMProfileList[listscanidx];
    if (step.attribute != kNoAttribute)
        BtS_API_ServSearchAttr_Req(handle, &step.uuid, &step.attribute, 1, BLT_PUM_Main_SDProcess,
                                   handle);
    else
        BtS_API_ServSearch_Req(handle, &step.uuid, BLT_PUM_Main_SDProcess, handle);
}

// Status 1 marks a scan in progress, which the end message checks before it disconnects. sdpStatus
// moves only from 0, so a partial scan does not undo the 5 of a completed global one.
void begin(BltUser &u, uint16_t step)
{
    u.status = 1;
    listscanidx = step;
    ProfFoundTab.count = 0;
    if (u.sdpStatus == 0)
        u.sdpStatus = 1;
    issue(u.handle);
}

// Adds bits to the user's streaming method and stores it in streaming[4] to [7], lowest byte
// first: bit 0x80 lands in byte 4, bit 0x400 in byte 5 as 0x04.
void set_streaming_method_bits(BltUser &u, uint32_t bits)
{
    uint32_t method = BLT_PUM_StreamingMethod(&u) | bits;
    for (int i = 0; i < 4; ++i)
        u.streaming[4 + i] = static_cast<uint8_t>(method >> (8 * i));
}

// The value a found step keeps: features, a profile version, or 0.
uint16_t found_value(BltUser &u, const BLT_PUM_SDP_STEP &step, const uint8_t *data, uint16_t length)
{
    // Tested ahead of the attributes, so this service keeps 0 whichever attribute its step asks
    // for.
    if (step.uuid.type == BTS_UUID16 && step.uuid.data == 0x112F)
        return 0;
    if (step.attribute == 0x0311) {
        const uint16_t features = BtS_API_ExtractSuppFeat(data);
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Supported features : Ox%x, 0x%x", features,
                listscanidx);
        return features;
    }
    if (step.uuid.type == BTS_UUID16 && step.uuid.data == kPnpUuid) {
        BLM_DID_SDP_ProcessSDPPNPInformation(u.handle, step.attribute, data, length);
        return 0;
    }
    if (step.attribute == 0x0009 && step.uuid.type == BTS_UUID16) {
        const uint16_t version = BtS_API_ExtractProfVersion(data, step.profile);
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Profile0 version:0x%x, 0x%x", version, listscanidx);
        if (listscanidx == kAvrcpStep) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Metadata: AVRCP %X detected.", version);
            // Has to leave before the comparisons below, where 0xFFFF would pass as a version
            // above 1.6.
            if (version == 0xFFFF)
                return version;
            // Highest version first, so one bit is added at most: 1.6 and later give 0x400, 1.4
            // and 1.5 give 0x80, 1.3 gives 0x40 and older ones nothing.
            if (version >= 0x0106)
                set_streaming_method_bits(u, 0x400);
            else if (version >= 0x0104)
                set_streaming_method_bits(u, 0x80);
            else if (version == 0x0103)
                set_streaming_method_bits(u, 0x40);
        }
        return version;
    }
    // What remains is recognised by its position in the table alone; the presence of the service
    // is enough to set the platform.
    if (listscanidx == kAppleStep) {
        u.streaming[8] = kApplePlatform;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "APPLE computer identified");
    } else if (listscanidx == kAttStep) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "GATT-GAP: hnd 0x%04X-0x%04X",
                BtS_API_ExtractGATTStartHandle(data), BtS_API_ExtractGATTEndHandle(data));
    }
    return 0;
}

void finish(BltUser &u);

// Moves on after a reply, whether the service was found or not, and either sends the next request
// or finishes the scan.
void next_step(BltUser &u)
{
    if (!AZURN_CHECK(listscanidx < BLT_PROFILELIST_SIZE, "listscanidx < BLT_PROFILELIST_SIZE"))
        return;
    const BLT_PUM_SDP_ENTRY *head = BLTSDPUserQueue.head;
    if (head == nullptr)
        return;
    if (listscanidx == BLT_PROFILELIST_SIZE - 1) {
        u.partialDone[kAttTask] = 1;
        // An index equal to the table size tells finish_global that every step was scanned, so it
        // is set before finish.
        listscanidx = BLT_PROFILELIST_SIZE;
        finish(u);
        return;
    }
    const uint8_t task = cBLTPUMProfileList[listscanidx].task;
    const uint8_t nextTask = cBLTPUMProfileList[listscanidx + 1].task;
    // The steps of a task stand next to each other in the table, so a task is done once the
    // following step belongs to another one.
    if (nextTask != task)
        u.partialDone[task] = 1;
    ++listscanidx;
    // A scan for one service ends where its task's steps end; a global scan, service 0, goes on to
    // the end of the table.
    if (head->service != 0 && head->service != nextTask) {
        finish(u);
        return;
    }
    issue(u.handle);
}

struct Waiting {
    uint32_t service;
    uint32_t param;
};

// Takes every queued entry of the user out; what they waited for is decided afterwards, so
// that entries the decisions queue again are not taken with them.
uint16_t take_entries(uint16_t handle, Waiting *out)
{
    uint16_t n = 0;
    for (BLT_PUM_SDP_ENTRY *e = BLTSDPUserQueue.head; e != nullptr;) {
        // Read before the entry is removed, as its link may not be used afterwards.
        BLT_PUM_SDP_ENTRY *next = e->next;
        if (e->handle == handle && n < BLT_PUM_SDP_QUEUE_SIZE) {
            out[n++] = {e->service, e->param};
            BLT_PUM_RemoveSDPEntry(e);
        }
        e = next;
    }
    return n;
}

// Accepts the services that waited for the global discovery. Device ID entries need no accept:
// finish_global has already processed the PnP data.
void release_waiting(uint16_t handle)
{
    Waiting waiting[BLT_PUM_SDP_QUEUE_SIZE];
    const uint16_t n = take_entries(handle, waiting);
    for (uint16_t i = 0; i < n; ++i)
        if (waiting[i].service != kDeviceIdService)
            BLT_PUM_AcceptServiceMngr(waiting[i].service, handle,
                                      static_cast<uint8_t>(waiting[i].param));
}

// False when the discovery was incomplete: the user's discoveries were dropped and the queue
// served already.
bool finish_global(BltUser &u)
{
    u.status = 2;
    // Only the last step sets the index to the table size, so a smaller one means the scan was cut
    // short. The link is then dropped if still up, and the user goes back to state 0.
    if (listscanidx < BLT_PROFILELIST_SIZE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "SDP close not all service scanned");
        if (BtK_CM_BBCheckConn(u.handle) != 0)
            BtK_CM_BBDisconnReq(u.handle);
        BLT_PUM_DeleteSDPUser(&u);
        u.sdpStatus = 4;
        u.state = 0;
        return false;
    }
    // 5 stands for a completed global discovery; partial scans and a later close of the SDP link
    // leave it in place.
    u.sdpStatus = 5;
    u.servicesDiscovered = 1;
    BLT_PUM_User_SetTasks(&u, &ProfFoundTab, cBLTPUMProfileList);
    BLM_DID_SDP_ProcessPNPinfos(u.handle, u.pnpInfo, u.streaming[8] == kApplePlatform ? 1 : 0);
    if (u.flashIndex < BLT_PUM_MAXPAIREDDEVICES)
        BLT_PUM_User_FlashStore(&u, 1);
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "SDP Close: User %d ActSt %d DisconnSt %d", u.handle,
            u.state, u.disconnState);
    // A user being started (2 or 3) also frees the active start slot and goes on to
    // authentication; one in state 4 is only reported as connected. The SDP_DONE message follows
    // in every state.
    if (u.state == 2 || u.state == 3) {
        u.state = 6;
        BLTPUMStartUserActive = BLT_PUM_NO_USER;
        BLT_PUM_UserAuthentify(&u, 0);
        BLM_USER_Start_Notify(u.handle, MBPUM_EVT_START_USER_OK, u.handle);
    } else if (u.state == 4) {
        u.state = 6;
        BLM_USER_Start_Notify(u.handle, MBPUM_EVT_USER_CONNECTED, u.handle);
    }
    BLM_USER_Start_Notify(u.handle, MBPUM_EVT_USER_SDP_DONE, u.handle);
    release_waiting(u.handle);
    return true;
}

// Ends the scan of the queue's head, whether requests were sent or on_start found nothing to ask.
void finish(BltUser &u)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP stopped");
    AZURN_CHECK(BLTSDPUserRunning, "BLTSDPUserRunning == TRUE");
    BLTSDPUserRunning = false;
    BLT_PUM_SDP_ENTRY *head = BLTSDPUserQueue.head;
    if (head == nullptr)
        return;
    // Copied first, because the entry is gone once it is removed.
    const uint32_t service = head->service, param = head->param;
    BLT_PUM_RemoveSDPEntry(head);
    if (service == 0) {
        if (!finish_global(u))
            return;
    } else {
        // Back to 0, so that the next scan can mark itself as begun, unless the global discovery
        // is already complete.
        if (u.sdpStatus != 5)
            u.sdpStatus = 0;
        if (service == kDeviceIdService) {
            BLM_DID_SDP_ProcessPNPinfos(u.handle, u.pnpInfo,
                                        u.streaming[8] == kApplePlatform ? 1 : 0);
        } else {
            BLT_PUM_User_SetTasks(&u, &ProfFoundTab, cBLTPUMProfileList);
            BLT_PUM_AcceptServiceMngr(service, u.handle, static_cast<uint8_t>(param));
        }
    }
    // The timer's callback is called directly, so the next queued entry does not have to wait for
    // the timer.
    BLT_PUM_SDPTimerCb(SUP_MSG_TIMER_ONESHOT, 0);
}

void on_start(BltUser &u)
{
    AZURN_CHECK(!BLTSDPUserRunning, "BLTSDPUserRunning == FALSE");
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP Running");
    // Set before any branch below, since finish expects the flag even when no request was sent.
    BLTSDPUserRunning = true;
    const BLT_PUM_SDP_ENTRY *head = BLTSDPUserQueue.head;
    if (head == nullptr) {
        BLTSDPUserRunning = false;
        return;
    }
    if (head->service == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Running global SDP");
        begin(u, 0);
        return;
    }
    const uint32_t k = head->service;
    // Cleared here as well as in begin: the paths that go straight to finish must not hand over
    // what an earlier scan found.
    ProfFoundTab.count = 0;
    if (u.partialDone[k] != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "partial sdp already done (%d)", k);
        finish(u);
        return;
    }
    for (uint16_t i = 0; i < BLT_PROFILELIST_SIZE; ++i)
        if (cBLTPUMProfileList[i].task == k) {
            begin(u, i);
            return;
        }
    // No table step belongs to this service, so there is nothing to ask. It counts as done and its
    // waiting connection is decided at once.
    u.partialDone[k] = 1;
    finish(u);
}

void on_found(BltUser &u, const uint8_t *data, uint16_t length)
{
    // A reply that comes after the last step has no table entry to belong to.
    if (listscanidx >= BLT_PROFILELIST_SIZE)
        return;
    const BLT_PUM_SDP_STEP &step = cBLTPUMProfileList[listscanidx];
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP FOUND    [%s]", step.name);
    const uint16_t value = found_value(u, step, data, length);
    // With the table full the result is dropped but the scan goes on. The entry is stored before
    // next_step, which changes listscanidx.
    if (AZURN_CHECK(ProfFoundTab.count < BLT_PUM_MAXREMSUPPPROF,
                    "ProfFoundTab->count < BLT_PUM_MAXREMSUPPPROF"))
        ProfFoundTab.entry[ProfFoundTab.count++] = {listscanidx, value};
    next_step(u);
}

// A missing service and a failed request are treated alike: the step leaves no entry and the scan
// continues. The format must take exactly one string, the step's name.
void on_miss(BltUser &u, const char *format)
{
    if (listscanidx < BLT_PROFILELIST_SIZE)
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, format, cBLTPUMProfileList[listscanidx].name);
    next_step(u);
}

// Without an SDP link nothing can be discovered for this user, so all its waiting entries are
// taken out and decided now instead of being scanned one by one.
void on_open_error(BltUser &u)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP stopped");
    BLTSDPUserRunning = false;
    u.sdpStatus = 3;
    Waiting waiting[BLT_PUM_SDP_QUEUE_SIZE];
    const uint16_t n = take_entries(u.handle, waiting);
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t service = waiting[i].service;
        if (service == 0 || service == kDeviceIdService)
            continue;
        // The call below carries only the key made of service and handle, so the parameter is
        // stored beforehand.
        cBLTPUMAcceptServiceLowLayerParam[u.handle][service] =
            static_cast<uint8_t>(waiting[i].param);
        const uint32_t key = BLT_PUM_SERVICE_KEY(service, u.handle);
        // The first argument carries the decision: the one-shot timer message rejects the
        // connection, the end message accepts it despite the failed discovery.
        if (stopping(u)) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN,
                    "Reject L2CAP conn for SERVICE %d because we are stopping", service);
            BLT_PUM_AcceptServiceTimeOut(SUP_MSG_TIMER_ONESHOT, key);
        } else {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN,
                    "Exception : SDP failed but accepting connection for SERVICE %d", service);
            BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key);
        }
    }
    BLT_PUM_SDPTimerCb(SUP_MSG_TIMER_ONESHOT, 0);
}

} // namespace

extern "C" {

// Step in progress as an index into cBLTPUMProfileList; BLT_PROFILELIST_SIZE once all steps are
// done.
uint16_t listscanidx;
// Steps found by the current scan, each as table index and value; emptied when a scan begins.
BLT_PUM_PROF_FOUND_TAB ProfFoundTab;

void BLT_PUM_Main_SDProcess(uint16_t, uint32_t message, const uint8_t *data, uint16_t length,
                            uint32_t context)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLT_PUM_Main_SDProcess");
    BLT_PUM_LogMessage(message, context);
    // The range is checked on the full 32 bits, before the cast to 16 could turn a value such as
    // 0x10003 into handle 3.
    BltUser *user = context < BLM_USER_MAX_DEVICES
                        ? BLM_USER_GetRamUser(static_cast<uint16_t>(context))
                        : nullptr;
    if (!AZURN_CHECK(user != nullptr, "user != NULL"))
        return;
    BltUser &u = *user;
    switch (message) {
    case SUP_MSG_START:
        on_start(u);
        break;
    case MSDEVT_SOPEN_OK:
        u.sdpStatus = 2;
        break;
    case MSDEVT_SSR_OK:
    case MSDEVT_SSAR_OK:
    case MSDEVT_SAR_OK:
        on_found(u, data, length);
        break;
    case MSDEVT_SSR_NOTFOUND:
    case MSDEVT_SSAR_NOTFOUND:
    case MSDEVT_SAR_NOTFOUND:
        on_miss(u, "SDP NOTFOUND [%s]");
        break;
    case MSDEVT_SSR_ERROR:
    case MSDEVT_SSAR_ERROR:
    case MSDEVT_SAR_ERROR:
        on_miss(u, "SDP ERROR [%s]");
        break;
    case MSDEVT_SCLOSE_OK:
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP stopped");
        BLTSDPUserRunning = false;
        break;
    case MSDEVT_SCLOSE_IND:
        if (u.state != 2 && u.disconnState != 3)
            u.disconnState = 2;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP stopped");
        BLTSDPUserRunning = false;
        // A completed discovery stays valid when the SDP link closes; any other status becomes 4.
        if (u.sdpStatus != 5)
            u.sdpStatus = 4;
        BLT_PUM_DeleteSDPUser(&u);
        break;
    case MSDEVT_SOPEN_ERROR:
        on_open_error(u);
        break;
    case SUP_MSG_END:
        // Disconnects only for the user whose scan is in progress at the queue's head, so that
        // ending one user does not disturb another's scan.
        if (BLTSDPUserQueue.head != nullptr && BLTSDPUserQueue.head->handle == u.handle &&
            u.status == 1) {
            // Keeps the 3 that records a failed open.
            if (u.sdpStatus != 3)
                u.sdpStatus = 4;
            BtS_API_Disconnect(u.handle);
        }
        break;
    default:
        break;
    }
}
}
