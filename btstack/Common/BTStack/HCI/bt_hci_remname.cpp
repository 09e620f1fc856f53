/*
 * Fetches the names of remote devices one at a time, through a ring of requests whose head is the
 * one given to the controller. A new request is sent at once if it is alone; otherwise it waits
 * until the complete event of the one before it moves the ring on. The outcome reaches the
 * request's own callback, from the complete event or from the guard timer when no answer comes in
 * time. The ring, its indexes, the cancel flag and the timer id are changed under BtH_Lock, while
 * callbacks and commands run after it is released.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_scan.h"
#include "ketl/ketl_utf8.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// The name follows the fixed parameters.
constexpr uint32_t kNameOffset = BTH_EVT_HEADER + sizeof(BtH_RemoteNameRequestCompleteParams);
// The longest name the complete event can carry: of 255 parameter bytes, the status and the
// address take 7.
constexpr uint32_t kNameMax = 248;
// Bit 15 of the command's clock offset tells the controller that the offset is valid.
constexpr uint16_t kRemNameClockOffsetValid = 0x8000;

uint32_t head;
// Includes the head. The waiting requests sit at (head + k) modulo the ring size, for k from 1 to
// count - 1.
uint32_t count;
// Set while a cancel command is out, so that a second one is not sent for the same request.
uint8_t cancel_running;

bool same(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a, b, 6) == 0;
}

// Sends the head request, its page settings from the inquiry cache when the device is there.
void send_head()
{
    // The ring must hold a request here; both callers make sure of it before they unlock.
    const BtH_NameReq &r = BtHNameReqQueue[head];
    uint8_t params[10] = {};
    memcpy(params, r.address, 6);
    if (const BtH_ScanInfo *s = BtH_Find_In_Scan_Info(r.address)) {
        params[6] = s->pageScanRepMode;
        // A cached offset of 0x1234 becomes 0x9234 and goes out as 34 92. For a device not in the
        // cache the two bytes stay zero, which marks the offset as not valid.
        const uint16_t offset = static_cast<uint16_t>(s->clockOffset ^ kRemNameClockOffsetValid);
        params[8] = static_cast<uint8_t>(offset);
        params[9] = static_cast<uint8_t>(offset >> 8);
    } else {
        params[6] = BtHHost.pageScanRepMode;
        params[7] = BtHHost.pageScanMode;
    }
    // Set before sending, because a cancel is accepted only in this state and the complete event
    // clears it.
    BtH_SetBusyState(BTH_BUSY_REMNAME);
    BtH_Tx_CmdParams(BTH_OC_REMOTE_NAME_REQUEST, params, sizeof params);
}

void fail_request(const BtH_NameReq &r, const uint8_t *address, const uint8_t *name)
{
    // One callback is told, the extended one first. The name is null or empty as the caller chose,
    // so callbacks must cope with both.
    if (r.extCb != nullptr)
        r.extCb(0, address, name, r.hostFeatures);
    else if (r.cb != nullptr)
        r.cb(0, address, name);
    else
        BtH_Req_RemNameDefault_Cb(0, address, name);
}

void stop_guard()
{
    if (BtHRemNameTimerId != SUP_TIMER_INVALID)
        sup_clear_timer(BtHRemNameTimerId);
    // The invalid id also tells the complete event that no answer is awaited. Callers hold
    // BtH_Lock.
    BtHRemNameTimerId = SUP_TIMER_INVALID;
}

bool acl_link_to(const uint8_t *address)
{
    return BtH_Find_Link_Idx(address, BTH_LINK_ACL) != BTH_INVALID_IDX;
}

// Copies a name of at most present bytes into the request's buffer, zero-terminated.
void copy_name(const BtH_NameReq &r, const uint8_t *name, uint32_t present)
{
    if (r.nameBuffer == nullptr || r.nameSize == 0)
        return;
    uint32_t n = present < kNameMax ? present : kNameMax;
    // Keeps a byte for the terminator: with a 16-byte buffer and 20 bytes present, 15 are copied
    // and the zero goes to index 15.
    if (n > static_cast<uint32_t>(r.nameSize - 1))
        n = r.nameSize - 1u;
    // The name field is zero-padded, so the copy stops at the first zero; a name that fills the
    // field has none.
    const void *end = memchr(name, 0, n);
    if (end != nullptr)
        n = static_cast<uint32_t>(static_cast<const uint8_t *>(end) - name);
    memcpy(r.nameBuffer, name, n);
    r.nameBuffer[n] = 0;
    // The cut above counts bytes and can split a multi-byte UTF-8 character at the end.
    KETL_CHARSET_Utf8RemoveBadTrailingChar(r.nameBuffer);
}

} // namespace

extern "C" {

BtH_NameReq BtHNameReqQueue[BTH_NAME_REQ_MAX];
int32_t BtHRemNameTimerId = SUP_TIMER_INVALID;

// Requests still in the ring are dropped without a call to their callbacks.
void BtH_InitRemNameQueue(void)
{
    BtH_Lock();
    stop_guard();
    memset(BtHNameReqQueue, 0, sizeof BtHNameReqQueue);
    head = 0;
    count = 0;
    cancel_running = 0;
    BtH_Unlock();
}

// Returns 0 when queued, 1 when refused. A refusal also runs the callback before the return. The
// ring keeps the nameBuffer pointer, so the buffer must stay valid until the callback has run.
uint32_t BtH_Request_RemNameExt(BtH_RemNameCb cb, BtH_RemNameExtCb extCb, const uint8_t *address,
                                uint8_t *nameBuffer, uint16_t nameSize, uint32_t discardIfConnected)
{
    if (!AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        return 1;
    BtH_NameReq r = {};
    // An extended callback displaces the plain one, so a queued request has exactly one of the two
    // set.
    r.cb = extCb != nullptr ? nullptr : (cb != nullptr ? cb : BtH_Req_RemNameDefault_Cb);
    r.extCb = extCb;
    memcpy(r.address, address, sizeof r.address);
    r.nameBuffer = nameBuffer;
    r.nameSize = nameSize;
    BtH_Lock();
    const char *refusal = nullptr;
    if (count >= BTH_NAME_REQ_MAX)
        refusal = "Too many remote name req";
    else if (discardIfConnected != 0 && acl_link_to(address))
        refusal = "DISCARD REMOTE NAME REQUEST WITH ALREADY CONNECTED DEVICE";
    if (refusal != nullptr) {
        BtH_Unlock();
        if (count >= BTH_NAME_REQ_MAX)
            OZL_LOG(BT_HCI, SUP_LOG_ERR, "%s", refusal);
        else
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", refusal);
        fail_request(r, address, nullptr);
        return 1;
    }
    BtHNameReqQueue[(head + count) % BTH_NAME_REQ_MAX] = r;
    // True only if the ring was empty. Otherwise a request is already with the controller, and
    // sending now would overlap it.
    const bool only = ++count == 1;
    BtH_Unlock();
    if (only)
        send_head();
    return 0;
}

uint32_t BtH_Request_RemName(BtH_RemNameCb cb, const uint8_t *address, uint8_t *nameBuffer,
                             uint16_t nameSize, uint32_t discardIfConnected)
{
    return BtH_Request_RemNameExt(cb, nullptr, address, nameBuffer, nameSize, discardIfConnected);
}

uint32_t BtH_Req_RemName(BtH_RemNameCb cb, const uint8_t *address)
{
    return BtH_Request_RemName(cb, address, nullptr, 0, 0);
}

// With forced and an address it only asks for a cancel and leaves the ring as it is. Otherwise it
// drops the head and sends the next request, if there is one.
void BtH_Next_RemName_Request(uint32_t forced, const uint8_t *address)
{
    if (forced != 0 && address != nullptr) {
        BtH_Req_RemNameCancelExt(nullptr, address, 1);
        return;
    }
    BtH_Lock();
    if (count == 0) {
        BtH_Unlock();
        return;
    }
    head = (head + 1) % BTH_NAME_REQ_MAX;
    const bool more = --count > 0;
    BtH_Unlock();
    if (more)
        send_head();
}

uint32_t BtH_Req_RemNameCancel(BtH_StatusCb cb, const uint8_t *address)
{
    if (address == nullptr || head >= BTH_NAME_REQ_MAX)
        return BTH_REMNAME_CANCEL_NONE;
    return BtH_Req_RemNameCancelExt(cb, address, 0);
}

// A waiting request is just taken out of the ring, and neither its callback nor cb is called. The
// head is with the controller and needs a cancel command, whose cb is kept in BtHHost. The address
// is compared directly, so it must not be null.
uint32_t BtH_Req_RemNameCancelExt(BtH_StatusCb cb, const uint8_t *address, uint32_t forced)
{
    if (BtH_GetBusyState() != BTH_BUSY_REMNAME) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "No remote name request running");
        return BTH_REMNAME_CANCEL_NONE;
    }
    BtH_Lock();
    if (count == 0 || !same(BtHNameReqQueue[head].address, address)) {
        // A waiting request leaves the ring; the ones behind it close the gap.
        for (uint32_t k = 1; k < count; ++k) {
            const uint32_t slot = (head + k) % BTH_NAME_REQ_MAX;
            if (!same(BtHNameReqQueue[slot].address, address))
                continue;
            // With four requests and a match at k = 1, those at 2 and 3 move to 1 and 2 and count
            // becomes 3; the head stays in place.
            for (uint32_t m = k; m + 1 < count; ++m)
                BtHNameReqQueue[(head + m) % BTH_NAME_REQ_MAX] =
                    BtHNameReqQueue[(head + m + 1) % BTH_NAME_REQ_MAX];
            --count;
            BtH_Unlock();
            return BTH_REMNAME_CANCEL_DEQUEUED;
        }
        BtH_Unlock();
        return BTH_REMNAME_CANCEL_NONE;
    }
    const uint16_t maker = BtHHost.manufacturer;
    // No command goes out if a cancel is already running or, unless forced, for two makers'
    // controllers. The caller still gets the "sent" result, and the request runs to its normal
    // end.
    if (cancel_running != 0 ||
        (forced == 0 && (maker == BTH_MANUFACTURER_TI || maker == BTH_MANUFACTURER_INFINEON))) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "already on going");
        return BTH_REMNAME_CANCEL_SENT;
    }
    cancel_running = 1;
    BtHHost.remNameCancelCb = cb;
    BtH_Unlock();
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "** NameReqCancel");
    return BtH_Tx_CmdParams(BTH_OC_REMOTE_NAME_REQUEST_CANCEL, address, 6) == BTH_TX_DROPPED
               ? BTH_REMNAME_CANCEL_NONE
               : BTH_REMNAME_CANCEL_SENT;
}

void BtH_Req_RemNameDefault_Cb(uint32_t success, const uint8_t *address, const uint8_t *)
{
    BtH_Notify(success != 0 ? MBT_ACL_REMNREQ_OK : MBT_ACL_REMNREQ_KO, address, 0xFFFF);
}

void BtH_StartRemNameGuard(void)
{
    // The getter takes BtH_Lock itself, so it is called before the lock is taken here.
    const uint64_t guard = BtH_GetPageGuardMs();
    BtH_Lock();
    stop_guard();
    const int failed = sup_set_timer(BtH_RemNameTimerCb, guard, 0, &BtHRemNameTimerId, 0);
    BtH_Unlock();
    if (failed != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

// No answer came within the guard time: the controller is told to cancel, and the requester gets a
// failure.
void BtH_RemNameTimerCb(uint32_t, uint32_t)
{
    BtH_Lock();
    if (!AZURN_CHECK(head < BTH_NAME_REQ_MAX, "BtHNameReqQueueHead < BTH_MAX_REMNAME_REQ")) {
        BtHRemNameTimerId = SUP_TIMER_INVALID;
        cancel_running = 0;
        BtH_Unlock();
        return;
    }
    // Copied, because the ring may change once the lock is released and the callback still needs
    // the request.
    const BtH_NameReq r = BtHNameReqQueue[head];
    BtH_Unlock();
    BtH_Next_RemName_Request(1, r.address);
    BtH_Lock();
    // With the id invalid, a complete event that arrives late is taken as unexpected, so the
    // requester is not answered twice.
    BtHRemNameTimerId = SUP_TIMER_INVALID;
    cancel_running = 0;
    BtH_Unlock();
    // A timeout gives an empty name, while the other failures give null.
    static const uint8_t kEmpty[1] = {0};
    fail_request(r, r.address, kEmpty);
}

void BtH_Evt_RemoteNameComplete(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const auto e = BtH_EvtParams<BtH_RemoteNameRequestCompleteParams>(buf);
    const uint8_t status = e.status;
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_REMOTE_NAME_REQUEST_COMPLETE, 0, 1, static_cast<uint32_t>(status));
    BtH_ClearBusyState();
    BtH_Lock();
    AZURN_CHECK(head < BTH_NAME_REQ_MAX, "BtHNameReqQueueHead < BTH_MAX_REMNAME_REQ");
    // No guard armed or an empty ring means that nobody waits for this name. The ring is not moved
    // on.
    if (BtHRemNameTimerId == SUP_TIMER_INVALID || count == 0) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Unexpected name request");
        return;
    }
    stop_guard();
    cancel_running = 0;
    const BtH_NameReq r = BtHNameReqQueue[head];
    BtH_Unlock();
    // An answer for another device fails the head request under its own address, and the ring
    // still moves on below.
    if (!same(r.address, address)) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "BadDev name request");
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "bdaddr : %x %x %x", address[5] << 8 | address[4],
                address[3] << 8 | address[2], address[1] << 8 | address[0]);
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "ReqQueue bdaddr : %x %x %x",
                r.address[5] << 8 | r.address[4], r.address[3] << 8 | r.address[2],
                r.address[1] << 8 | r.address[0]);
        sup_k7mutex_lock();
        fail_request(r, r.address, nullptr);
        sup_k7mutex_unlock();
    } else {
        const uint32_t success = status == 0 ? 1 : 0;
        // A request that gave no buffer of its own gets the name in one of the layer's.
        uint8_t own[kNameMax + 1];
        BtH_NameReq into = r;
        // Only the local copy gets the stack buffer. It is gone when the handler returns, so a
        // callback without a buffer of its own must copy the name.
        if (into.nameBuffer == nullptr) {
            into.nameBuffer = own;
            into.nameSize = sizeof own;
        }
        // The name is bounded by what arrived, not only by the caller's buffer.
        if (success != 0)
            copy_name(into, p + kNameOffset,
                      static_cast<uint32_t>(p[1]) + BTH_EVT_HEADER - kNameOffset);
        const uint8_t *name = success != 0 ? into.nameBuffer : nullptr;
        // Callbacks run under the kernel mutex but without BtH_Lock, so they may queue further
        // requests.
        sup_k7mutex_lock();
        if (success == 0)
            fail_request(r, r.address, nullptr);
        else if (r.extCb != nullptr)
            r.extCb(1, r.address, name, r.hostFeatures);
        else if (r.cb != nullptr)
            r.cb(1, r.address, name);
        sup_k7mutex_unlock();
    }
    // Comes after the callback, while the finished request still counts. A request queued from the
    // callback therefore waits, and is sent from here rather than twice.
    BtH_Next_RemName_Request(0, nullptr);
    sup_k7mutex_lock();
    BtK_ConnectionDelayedStart();
    sup_k7mutex_unlock();
}

void BtH_Evt_RemoteHostFeatures(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_RemoteHostFeaturesParams>(buf);
    BtH_Log_Evt(BTH_EVT_HOST_SUPPORTED_FEATURES, 0, 1, 0u);
    BtH_Lock();
    // The features are kept in the ring's head, from where the complete event copies them for the
    // extended callback. Those of any other device are ignored.
    const bool head_request = count > 0 && same(BtHNameReqQueue[head].address, e.address);
    if (head_request)
        memcpy(BtHNameReqQueue[head].hostFeatures, e.features, sizeof e.features);
    BtH_Unlock();
    if (!head_request)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Unsollicited remote extended features");
}
}
