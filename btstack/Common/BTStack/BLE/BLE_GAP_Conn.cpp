// LE GAP: connections as central, cancellation, disconnection requests and the bookkeeping of
// every LE link's coming and going.
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_User.h"

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_le_cmd.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// The context also holds the scan and advertising states, which the code below reads and changes
// because a connection attempt depends on both.
BLE_GAP_CONTEXT &conn_gap = BleGapContext;

// Statuses 0x02, 0x09 and 0x3C are standard HCI error codes. BLE_GAP_ConnectCb tells them apart
// because each ends an attempt in a different way.
constexpr uint8_t kStatusUnknownConnection = 0x02;
constexpr uint8_t kStatusConnectionLimit = 0x09;
constexpr uint8_t kStatusAdvertisingTimeout = 0x3C;
constexpr uint8_t kRemoteUserTerminated = 0x13;
// LE counts connection intervals in steps of 1.25 ms, so 64 asks for 80 ms.
constexpr uint16_t kDefaultInterval = 64;
// Supervision time-outs are counted in steps of 10 ms, so 1024 is 10.24 s, inside the 10 to 3200
// range accepted below.
constexpr uint16_t kDefaultTimeout = 1024;
// The longest LE supervision time-out (3200 x 10 ms), for a link whose own is not known.
constexpr uint32_t kLongestSupervisionMs = 32000;
// The command's and the event's way over the line, on top of the supervision time-out.
constexpr uint32_t kDisconnectionSlackMs = 1000;

void post(uint32_t message, uint32_t parameter)
{
    sup_post_message(BLE, message, parameter);
}

// Under the lock: a new link of the index, with its role.
void count(uint16_t index, uint8_t central)
{
    // The role is stored per index because the disconnection completion brings only a status and
    // an index; uncount reads it back to pick the counter. The index must already be known to be
    // below BLE_GAP_MAX_LINKS.
    conn_gap.linkIsCentral[index] = central;
    if (central != 0)
        ++conn_gap.centralLinks;
    else
        ++conn_gap.peripheralLinks;
}

// Under the lock: the link of the index is gone; counts never go below 0.
void uncount(uint16_t index, const char *what)
{
    // The counter is chosen by the role that count stored, so this has to come before the role is
    // cleared at the end.
    uint8_t &links =
        conn_gap.linkIsCentral[index] != 0 ? conn_gap.centralLinks : conn_gap.peripheralLinks;
    if (links == 0)
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                "%s : %s disconnection complete but mismatch with nb of active %s connections",
                "BLE_GAP_DisconnectCb", what,
                conn_gap.linkIsCentral[index] != 0 ? "master" : "slave");
    else
        --links;
    // The role is reset even after a mismatch, so the index starts clean for its next link.
    conn_gap.linkIsCentral[index] = 0;
}

// How long the controller may take to end a link we disconnect: by its supervision time-out
// the peer is given up for lost anyway.
uint32_t disconnection_bound_ms(uint16_t index)
{
    BtH_Lock();
    // An index outside the connection table is not looked up; it yields 0 and so gets the longest
    // bound.
    const uint32_t timeout = index < BTH_MAX_CONN ? BtHConn[index].supervisionTimeout : 0;
    BtH_Unlock();
    // The stored time-out is in 10 ms units: 1024 gives 10240 + 1000 = 11240 ms, and an unknown
    // one gives 32000 + 1000 = 33000 ms.
    return (timeout != 0 ? timeout * 10u : kLongestSupervisionMs) + kDisconnectionSlackMs;
}

// Requests a disconnection in the given state: 0, or 4 when one is pending. The wait for its
// completion is bounded.
uint32_t request_disconnection(uint16_t index, uint8_t reason, uint32_t state)
{
    uint32_t tag;
    {
        AzurnLocked lock(conn_gap.lock);
        // There is one pending slot for the whole module, not one per link, so a request for
        // another index is refused too until the first one ends.
        if (conn_gap.discState != BLE_GAP_DISC_IDLE) {
            OZL_LOG(
                BT_BLE_GAP, SUP_LOG_ERR,
                "%s : unable to disconnect, as there is already a pending disconnection (state %s)",
                "BLE_GAP_Disconnect_Address", bleGapStateName(conn_gap.discState));
            return BLE_GAP_BAD_STATE;
        }
        conn_gap.pendingDisconnection = index;
        conn_gap.discState = state;
        // The upper 24 bits count requests and the low byte holds the index: after 0x0503, a
        // request for index 2 gives (5 + 1) << 8 | 2 = 0x0602. Two requests for the same index
        // thus have different tags, and a late timer of the first cannot end the second.
        conn_gap.discTag = ((conn_gap.discTag >> 8) + 1) << 8 | (index & 0xFF);
        tag = conn_gap.discTag;
    }
    // The timer is armed before the request goes out, so that even a quick completion finds a
    // timer to clear. The lock is already released here, hence the local copy of the tag. A timer
    // that cannot be set is only logged and the request is still sent.
    if (sup_set_timer(BleGapDisconnectionOverdue, disconnection_bound_ms(index), tag, nullptr,
                      SUP_TIMER_PLAIN_THREAD) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
    BtH_LP_BleDisconnectReq(index, reason);
    return BLE_GAP_OK;
}

bool valid_scan(uint16_t interval, uint16_t window)
{
    // Because the window must be at least 4 and the interval at least the window, the interval's
    // own lower limit needs no test. In units of 0.625 ms the range 4 to 16384 is 2.5 ms to 10.24
    // s.
    return interval >= window && window >= 4 && interval <= 16384;
}

} // namespace

void bleGapConnectionDefaults(void)
{
    // Only the connection and disconnection states and the parameters are set here; the link
    // counters, the stored roles and discTag are left as they are.
    conn_gap.connState = BLE_GAP_CONN_IDLE;
    conn_gap.connParams = BLE_GAP_CONN_PARAMS{
        16, 16, 0, kDefaultInterval, kDefaultInterval, 0, kDefaultTimeout, 0, 0xFFFF};
    conn_gap.discState = BLE_GAP_DISC_IDLE;
    conn_gap.pendingDisconnection = BLE_GAP_NO_INDEX;
}

extern "C" {

uint32_t BLE_GAP_CheckConnectionParameters(uint16_t intervalMin, uint16_t intervalMax,
                                           uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                                           uint16_t ceLengthMax)
{
    // The tests form one chain, so only the first fault found is logged. The result is 0 or 1, not
    // one of the BLE_GAP codes, and callers translate it. The supervision test needs a time-out of
    // at least two effective intervals: with 10 ms and 1.25 ms units that is 4 * timeout >=
    // intervalMax * (1 + latency). For intervalMax 64 and latency 99 the product is 6400, so a
    // timeout of 1600 passes and 1599 fails.
    const char *fault = nullptr;
    if (intervalMin < 6 || intervalMin > intervalMax || intervalMax > 3200)
        fault = "bad connection interval parameters provided";
    else if (latency >= 500)
        fault = "bad slave latency parameter provided";
    else if (timeout < 10 || timeout > 3200 ||
             4u * timeout < uint32_t{intervalMax} * (1u + latency))
        fault = "bad supervision timeout parameter provided";
    else if (ceLengthMin > ceLengthMax)
        fault = "bad connection length parameters provided";
    if (fault == nullptr)
        return 0;
    OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : %s", "BleGapCheckConnectionParameters", fault);
    return 1;
}

// Checks everything before taking the lock and storing, so a refused set leaves the previous
// parameters in force. Nothing is sent to the controller here: BLE_GAP_Connect reads the stored
// values when it creates a connection, and links that already exist are not touched.
uint32_t BLE_GAP_ConfigureConnection(const BLE_GAP_CONN_PARAMS *params)
{
    if (params == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : null connection parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    if (!valid_scan(params->scanInterval, params->scanWindow)) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad scan parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    if (params->filterPolicy > 1) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad filter policy parameter provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    if (BLE_GAP_CheckConnectionParameters(params->intervalMin, params->intervalMax, params->latency,
                                          params->timeout, params->ceLengthMin,
                                          params->ceLengthMax) != 0)
        return BLE_GAP_BAD_PARAMETER;
    AzurnLocked lock(conn_gap.lock);
    conn_gap.connParams = *params;
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s", __func__);
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_ConfigureConnectionDefault(void)
{
    // Works on a local copy, so the stored parameters pass through the same checks as a caller's
    // own.
    BLE_GAP_CONN_PARAMS stored;
    BLE_GAP_GetConnectionParameters(&stored);
    return BLE_GAP_ConfigureConnection(&stored);
}

uint32_t BLE_GAP_GetConnectionParameters(BLE_GAP_CONN_PARAMS *params)
{
    if (params == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : null connection parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    AzurnLocked lock(conn_gap.lock);
    *params = conn_gap.connParams;
    return BLE_GAP_OK;
}

// Starts a connection in one of two ways. Without an IRK the create command goes out at once, and
// BLE_GAP_CreateconnectionCb and BLE_GAP_ConnectCb carry it on. With an IRK a scan runs first;
// BleGapScanningHook picks the device, and BLE_GAP_ScanModeChangedCb calls back in here without an
// IRK once the scan is off. An OK therefore means started, not connected. The lock is held
// throughout and is recursive, which the nested BLE_GAP_StartScanning relies on.
uint32_t BLE_GAP_Connect(BLE_GAP_ADDRESS address, const uint8_t *irk, uint32_t userHandle)
{
    AzurnLocked lock(conn_gap.lock);
    if (conn_gap.connState == BLE_GAP_CONN_CREATING || conn_gap.connState == BLE_GAP_CONN_CREATED) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                "%s : unable to connect, as there is already a pending connection (state %s)",
                __func__, bleGapStateName(conn_gap.connState));
        return BLE_GAP_BAD_STATE;
    }
    // A scan that is already on its way off does not block a connection; one that is enabling,
    // enabled or due to be enabled again does.
    if (conn_gap.scanState != BLE_GAP_SCAN_DISABLED &&
        conn_gap.scanState != BLE_GAP_SCAN_DISABLING_IRK_FOUND &&
        conn_gap.scanState != BLE_GAP_SCAN_DISABLING) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : unable to connect during a scanning (state %s)",
                __func__, bleGapStateName(conn_gap.scanState));
        return BLE_GAP_BAD_STATE;
    }
    if (conn_gap.advState == BLE_GAP_ADV_ENABLING) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : unable to connect, as we are enabling advertising",
                __func__);
        return BLE_GAP_BAD_STATE;
    }
    if (BtH_Find_Link_IdxEx(address.addr, BTH_LINK_ACL, BTH_CTRLR_TYPE_LE) != BTH_INVALID_IDX) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : already connected to this address", __func__);
        return BLE_GAP_BAD_STATE;
    }
    if (address.type > 1) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : unknown address type %d", __func__, address.type);
        return BLE_GAP_BAD_PARAMETER;
    }
    // The two roles are not mixed: one link as peripheral is enough to refuse a connection as
    // central, while existing central links do not matter here.
    if (conn_gap.peripheralLinks != 0) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "%s : unable to connect, as we are already connected as a slave & Master/Slave "
                "topology not supported",
                __func__);
        return BLE_GAP_BAD_STATE;
    }
    if (irk == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Connecting to remote BLE address : %s",
                BLE_GAP_Addr2String(address));
        bleGapStopAdvertisingToConnect();
        // State and tag are set before the command is issued, since BLE_GAP_CreateconnectionCb
        // accepts its status only in CREATING and reports a failure with this tag.
        conn_gap.connState = BLE_GAP_CONN_CREATING;
        conn_gap.connectTag = userHandle;
        const BLE_GAP_CONN_PARAMS &p = conn_gap.connParams;
        BtH_LE_CreateConnection(address.addr, address.type, conn_gap.localAddressType == 0 ? 0 : 1,
                                p.scanInterval, p.scanWindow, static_cast<uint8_t>(p.filterPolicy),
                                p.intervalMin, p.intervalMax, p.latency, p.timeout, p.ceLengthMin,
                                p.ceLengthMax);
        return BLE_GAP_OK;
    }
    // An IRK can only be matched against a resolvable private address, which is a kind of random
    // address, so type 1 and the resolvable subtype are both required.
    if (address.type != 1 || BLE_GAP_ExtractBdAddrType(address) != BLE_GAP_ADDR_RESOLVABLE) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : IRK based connection but bad address type provided",
                __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    bleGapStopAdvertisingToConnect();
    // Copies 16 bytes, the size of seekIrk, so the caller's key must be at least that long.
    memcpy(conn_gap.seekIrk, irk, sizeof conn_gap.seekIrk);
    const uint32_t started = BLE_GAP_StartScanning();
    if (started != BLE_GAP_OK)
        return started;
    conn_gap.connectTag = userHandle;
    // Replaces the state set by BLE_GAP_StartScanning, so that the confirmation leads to
    // ENABLED_IRK, the one state in which BleGapScanningHook looks at devices. The lock held since
    // the top keeps the callback from seeing the state in between.
    conn_gap.scanState = BLE_GAP_SCAN_ENABLING_IRK;
    // The key itself never reaches a log line.
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Seeking device with matching IRK");
    // The user handle is the timer's parameter, and both BleGapScanningHook and
    // BLE_GAP_StopScanning must pass the same value to clear it.
    if (sup_set_timer(BleGapConnectScanningTO, BLE_GAP_IRK_SEEK_MS, userHandle, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
    return started;
}

void BleGapConnectScanningTO(uint32_t, uint32_t tag)
{
    OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : Unable to find the device to connect",
            "BleGapConnectScanningTO");
    // The scan is stopped before the failure is posted, and the tag posted is the user handle
    // given to BLE_GAP_Connect.
    BLE_GAP_StopScanning();
    post(MBLE_CONNECTION_FAILED, tag);
}

uint32_t BleGapScanningHook(BLE_GAP_FOUND_DEVICE *device)
{
    uint32_t tag;
    {
        AzurnLocked lock(conn_gap.lock);
        // Reports can still arrive while the scan is being switched off; outside ENABLED_IRK they
        // are logged and dropped, so a device is picked once per search.
        if (conn_gap.scanState != BLE_GAP_SCAN_ENABLED_IRK) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : wrong scanning state %d", __func__,
                    conn_gap.scanState);
            return 0;
        }
        tag = conn_gap.connectTag;
    }
    // The match is made by user handle: the address must resolve to the same user that
    // BLE_GAP_Connect was asked for. Other devices are passed over and the scan goes on.
    if (BLE_User_GetUserHandleFromAddress(device->address) != tag)
        return 0;
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Device address %s matching with IRK",
            BLE_GAP_Addr2String(device->address));
    // Cleared with the lock free, because the timer's callback itself needs the lock to stop the
    // scan.
    sup_clear_timers_by_callback(BleGapConnectScanningTO, tag);
    {
        AzurnLocked lock(conn_gap.lock);
        // The address must be stored before the scan is stopped, as BLE_GAP_ScanModeChangedCb
        // takes it from here when the stop is confirmed.
        conn_gap.seekAddress = device->address;
    }
    BLE_GAP_StopScanning();
    AzurnLocked lock(conn_gap.lock);
    // Marking the stop as IRK_FOUND is what makes its confirmation start the connection; a plain
    // DISABLING would just end in DISABLED. The state is tested again because the lock was free in
    // between.
    if (conn_gap.scanState == BLE_GAP_SCAN_DISABLING)
        conn_gap.scanState = BLE_GAP_SCAN_DISABLING_IRK_FOUND;
    return 0;
}

// Cancels either a created connection or a running IRK search. An attempt still in CREATING cannot
// be cancelled yet and gets BAD_STATE. For a created connection OK only means the cancel was sent:
// its outcome arrives in BLE_GAP_ConnectCb and is posted from there.
uint32_t BLE_GAP_Connect_Abort(void)
{
    AzurnLocked lock(conn_gap.lock);
    if (conn_gap.connState == BLE_GAP_CONN_CREATED) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Cancel created connection");
        conn_gap.connState = BLE_GAP_CONN_CANCEL_CREATED;
        BtH_LE_CreateConnectionCancel();
        return BLE_GAP_OK;
    }
    if (conn_gap.scanState == BLE_GAP_SCAN_ENABLED_IRK) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Cancel IRK-based connection");
        BLE_GAP_StopScanning();
        return BLE_GAP_OK;
    }
    OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : there is no pending connection", __func__);
    return BLE_GAP_BAD_STATE;
}

uint32_t BLE_GAP_Disconnect_Address(uint16_t connIdx, uint8_t reason)
{
    // The DISCONNECTING state makes BLE_GAP_DisconnectCb report the result to the user layer,
    // which it does not do for a stealth disconnection.
    return request_disconnection(connIdx, reason, BLE_GAP_DISC_DISCONNECTING);
}

// Takes the status of the create command, not of the link: success only moves CREATING to CREATED,
// and the link itself is reported later through BLE_GAP_ConnectCb.
void BLE_GAP_CreateconnectionCb(uint8_t status)
{
    uint32_t failedTag = BLE_GAP_NO_INDEX;
    {
        AzurnLocked lock(conn_gap.lock);
        if (conn_gap.connState != BLE_GAP_CONN_CREATING) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : Unexpected create connection", __func__);
            // BLE_GAP_Connect_Abort cancels only from CREATED, so the state is forced there first;
            // the recursive lock allows the nested call.
            conn_gap.connState = BLE_GAP_CONN_CREATED;
            BLE_GAP_Connect_Abort();
            return;
        }
        if (status == 0) {
            conn_gap.connState = BLE_GAP_CONN_CREATED;
            return;
        }
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad status %d", __func__, status);
        conn_gap.connState = BLE_GAP_CONN_IDLE;
        // The tag is copied under the lock because the message is posted after its release.
        failedTag = conn_gap.connectTag;
    }
    post(MBLE_CONNECTION_FAILED, failedTag);
}

// Settles the outcome of a connection event by the current state. Under the lock it updates states
// and counters and only notes what else is due; relaunching advertising, the stealth disconnection
// and the call into the user layer follow once the lock is free.
void BLE_GAP_ConnectCb(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle,
                       uint8_t master, uint16_t interval, uint16_t latency, uint16_t timeout)
{
    bool tell = false, stealth = false, relaunch = false;
    uint8_t stealthReason = kRemoteUserTerminated;
    {
        AzurnLocked lock(conn_gap.lock);
        const bool indexed = index < BLE_GAP_MAX_LINKS;
        // Only a cancelled attempt may come without a valid index, as it may have no link. In the
        // other states the index is used to address linkIsCentral, so a bad one ends here.
        if (!indexed && conn_gap.connState != BLE_GAP_CONN_CANCEL_CREATED) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad connIdx=%d", __func__, index);
            return;
        }
        switch (conn_gap.connState) {
        case BLE_GAP_CONN_CREATED:
            conn_gap.connState = BLE_GAP_CONN_IDLE;
            conn_gap.advState = BLE_GAP_ADV_DISABLED;
            if (status == 0 || status == kStatusConnectionLimit) {
                // A link over the limit is counted as well, because the stealth disconnection that
                // follows will uncount it on completion.
                count(index, master);
                tell = status == 0;
                stealth = status == kStatusConnectionLimit;
                stealthReason = kStatusConnectionLimit;
            } else {
                OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad status %d", __func__, status);
                post(MBLE_CONNECTION_FAILED, conn_gap.connectTag);
                relaunch = true;
            }
            break;
        case BLE_GAP_CONN_CANCEL_CREATED:
            // A successful cancel is reported as a connection completing with 0x02, so this error
            // status is the good outcome here.
            if (status == kStatusUnknownConnection) {
                conn_gap.connState = BLE_GAP_CONN_IDLE;
                post(MBLE_CREATE_CONNECTION_CANCEL_COMPLETE, conn_gap.connectTag);
            } else if (status != 0) {
                // The cancel did not work and the attempt is still alive: going back to CREATED
                // lets it complete normally or be aborted again.
                conn_gap.connState = BLE_GAP_CONN_CREATED;
                post(MBLE_CREATE_CONNECTION_CANCEL_FAILED, conn_gap.connectTag);
            } else if (indexed) {
                count(index, master);
                tell = true;
            }
            break;
        // No connection of our own is under way, so the event belongs to our advertising, if that
        // is enabled.
        case BLE_GAP_CONN_IDLE:
            if (conn_gap.advState != BLE_GAP_ADV_ENABLED) {
                OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : Unexpected connection, connIdx=%d", __func__,
                        index);
                count(index, master);
                stealth = true;
            } else if (status == kStatusAdvertisingTimeout) {
                // Directed advertising ran out without a link, so nothing is counted and 0xFFFF
                // stands in for a user.
                post(MBLE_DIRECTED_ADVERTISING_TIMEOUT, 0xFFFF);
            } else if (status == 0) {
                count(index, master);
                tell = true;
            }
            conn_gap.advState = BLE_GAP_ADV_DISABLED;
            break;
        default:
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad state %s", __func__,
                    bleGapStateName(conn_gap.connState));
            return;
        }
    }
    if (relaunch)
        bleGapRelaunchAdvertising();
    // The user layer is not told of this link, neither now nor when it ends.
    if (stealth)
        request_disconnection(index, stealthReason, BLE_GAP_DISC_STEALTH);
    // The peer's advertised name, when scanning found it.
    char name[sizeof(BLE_GAP_FOUND_DEVICE{}.name)];
    uint8_t complete = 0;
    bool named;
    {
        AzurnLocked lock(conn_gap.lock);
        // The lookup runs even when nobody will be told, and a match frees the whole found-device
        // list. Without a match the name buffer stays unset, so nullptr is passed on instead.
        named = bleGapTakeFoundName(peer, name, &complete);
    }
    if (tell)
        BLE_User_ConnectCb(peer, handle, index, master, interval, latency, timeout,
                           named ? name : nullptr, complete);
}

// Separates links that ended by themselves from the one we asked to end. A failed completion for
// an index that is not pending changes nothing, while one for the pending index still ends the
// request and the link.
void BLE_GAP_DisconnectCb(uint8_t status, uint16_t index)
{
    uint32_t tellDone = 2; // 2: nobody is told
    {
        AzurnLocked lock(conn_gap.lock);
        if (index >= BLE_GAP_MAX_LINKS) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad connIdx=%d", __func__, index);
            return;
        }
        if (index != conn_gap.pendingDisconnection) {
            if (status != 0)
                return;
            uncount(index, "uninitiated");
            tellDone = 1;
        } else if (conn_gap.discState != BLE_GAP_DISC_IDLE) {
            // The state is kept before the reset because it decides below whether the user layer
            // hears of the end.
            const uint32_t state = conn_gap.discState;
            conn_gap.discState = BLE_GAP_DISC_IDLE;
            conn_gap.pendingDisconnection = BLE_GAP_NO_INDEX;
            // discTag still holds the value the timer was set with, since a new request can change
            // it only after the state is IDLE and the lock is free.
            sup_clear_timers_by_callback(BleGapDisconnectionOverdue, conn_gap.discTag);
            // The HCI layer drops the link with any completion, a failed one too: it is gone
            // here as well.
            uncount(index, status == 0 ? "expected" : "failed");
            // The value is handed on as the result: 1 for a completed disconnection, 0 for a
            // failed one.
            if (state == BLE_GAP_DISC_DISCONNECTING)
                tellDone = status == 0 ? 1 : 0;
            else if (status == 0)
                tellDone = 3; // relaunch only
            else
                OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : stealth disconnection failed", __func__);
        } else {
            return;
        }
    }
    // Reached for every link that was uncounted, stealth ones included, and before the user layer
    // is told.
    bleGapRelaunchAdvertising();
    if (tellDone <= 1)
        BLE_User_DisconnectCb(index, static_cast<uint8_t>(tellDone));
}

void BleGapDisconnectionOverdue(uint32_t, uint32_t tag)
{
    uint16_t index;
    {
        AzurnLocked lock(conn_gap.lock);
        // A timer may fire just as its request completes or after a newer one has begun; the IDLE
        // state or a different tag shows this, and nothing is done.
        if (conn_gap.discState == BLE_GAP_DISC_IDLE || conn_gap.discTag != tag)
            return;
        index = conn_gap.pendingDisconnection;
    }
    OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "%s : connIdx=%d not disconnected in time, taken as lost",
            __func__, index);
    // Its completion comes through the HCI layer as for a lost link.
    if (BtH_LE_DropLink(index) != 0)
        return;
    // No link behind the index any more: only the request ends.
    AzurnLocked lock(conn_gap.lock);
    // The lock was free during the drop, so the tag is compared again to avoid ending a newer
    // request.
    if (conn_gap.discTag == tag) {
        conn_gap.discState = BLE_GAP_DISC_IDLE;
        conn_gap.pendingDisconnection = BLE_GAP_NO_INDEX;
    }
}
}
