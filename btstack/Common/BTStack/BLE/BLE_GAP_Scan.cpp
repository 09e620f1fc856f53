// LE GAP scanning: the parameters, the state machine (with the states of a connection that
// seeks a bonded peer by its IRK) and the found-device list's life.
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_le_cmd.h"
#include "ozl/sup_string.h"
#include "ozl/sup_timer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The context is shared with the connection half, which sets some scan states directly while
// seeking by IRK.
BLE_GAP_CONTEXT &scan_gap = BleGapContext;

constexpr uint16_t kScanMin = 4;
constexpr uint16_t kScanMax = 16384;

// Covers the time from the create command to its outcome; an attempt being cancelled no longer
// counts.
bool connecting()
{
    return scan_gap.connState == BLE_GAP_CONN_CREATING ||
           scan_gap.connState == BLE_GAP_CONN_CREATED;
}

void enable(uint8_t on)
{
    // This only issues the command. The result comes later to BLE_GAP_ScanModeChangedCb, which
    // reads it by the state set beforehand, so callers must set scanState first.
    BtH_LE_SetScanEnable(on, 0);
}

void enable_from_disabled()
{
    // Each new scan starts with an empty list, and results of the previous one are kept until then
    // unless a connection takes them earlier.
    bleGapFreeFoundDevices();
    scan_gap.scanState = BLE_GAP_SCAN_ENABLING;
    enable(1);
}

// The found devices logged, one row each, when info logging is on.
void dump()
{
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Disable scanning -- found devices: %d", scan_gap.foundCount);
    // Leaves before any row is built when info logging is off, since the UUID strings are only
    // needed for the log.
    if (scan_gap.foundCount == 0 || SUP_LOG_INFO > ozl_log_dyn_level_BT_BLE_GAP)
        return;
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s",
            "------+--------------------------------+---------------------------+"
            "----------------------------------------------+--------+------+-------");
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s",
            " User | Name                           | Address                   |"
            " UUIDs                                        | TX     | RSSI | Mode");
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s",
            "------+--------------------------------+---------------------------+"
            "----------------------------------------------+--------+------+-------");
    for (uint8_t i = 0; i < scan_gap.foundCount; ++i) {
        const BLE_GAP_FOUND_DEVICE &d = scan_gap.foundDevices[i];
        // Holds the 46 characters of the table's column and the terminator; a longer list of UUIDs
        // is cut by the bounded append.
        char uuids[47] = "";
        for (uint8_t u = 0; u < d.uuidCount; ++u) {
            if (u != 0)
                sup_strlcat(uuids, ", ", sizeof uuids);
            sup_strlcat(uuids, BLP_ATT_UUID_GetDebugString(&d.uuids[u]), sizeof uuids);
        }
        // The longest text for an 8-bit power, such as "+127dBm", has 7 characters and just fits
        // with its terminator.
        char tx[8] = "N/A";
        if (d.txPower != BLE_GAP_NO_TX_POWER)
            snprintf(tx, sizeof tx, "%+3ddBm", d.txPower);
        // A device without a user has handle 0xFFFF, shown as 255 to keep the column three digits
        // wide.
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "[%03d] | %-30.30s | %-25s | %-46s | %-6s | %4d | %s",
                d.userHandle == 0xFFFF ? 255 : d.userHandle, d.name, BLE_GAP_Addr2String(d.address),
                uuids, tx, d.rssi, d.bredrSupported != 0 ? "BR/EDR" : "LE only");
    }
}

void dump_and_disable()
{
    // The list is logged but not freed, so that bleGapTakeFoundName can still find the peer's name
    // when a connection follows the scan.
    dump();
    scan_gap.scanState = BLE_GAP_SCAN_DISABLING;
    enable(0);
}

bool valid(const BLE_GAP_SCAN_PARAMS &p)
{
    // The lower limit on the window and window <= interval together also bound the interval from
    // below, and likewise the upper limit on the interval bounds the window.
    return p.scanType <= 1 && p.window >= kScanMin && p.interval <= kScanMax &&
           p.window <= p.interval && p.filterPolicy <= 1;
}

} // namespace

void bleGapScanningDefaults(void)
{
    scan_gap.scanState = BLE_GAP_SCAN_DISABLED;
    scan_gap.scanParams = BLE_GAP_SCAN_PARAMS{1, 16, 8, 0};
    scan_gap.scanCb = nullptr;
    // The pointer is dropped without a free, so a list still held at this point would be leaked.
    scan_gap.foundDevices = nullptr;
    scan_gap.foundCount = 0;
}

void bleGapFreeFoundDevices(void)
{
    // Freeing a null pointer does nothing, and pointer and count are reset together, so a repeated
    // call is harmless and no loop runs over freed entries.
    free(scan_gap.foundDevices);
    scan_gap.foundDevices = nullptr;
    scan_gap.foundCount = 0;
}

bool bleGapTakeFoundName(BLE_GAP_ADDRESS address, char *name, uint8_t *complete)
{
    for (uint8_t i = 0; i < scan_gap.foundCount; ++i) {
        const BLE_GAP_FOUND_DEVICE &d = scan_gap.foundDevices[i];
        // Address and type must both agree, as the same six bytes can be a public address of one
        // device and a random address of another.
        if (memcmp(d.address.addr, address.addr, sizeof address.addr) == 0 &&
            d.address.type == address.type) {
            memcpy(name, d.name, sizeof d.name);
            *complete = d.completeName;
            // Frees the list only after name and flag are copied, because d refers into it. When
            // nothing matches, the list and both outputs stay untouched.
            bleGapFreeFoundDevices();
            return true;
        }
    }
    return false;
}

extern "C" {

uint32_t BLE_GAP_SetScanningCb(BLE_GAP_SCAN_CALLBACK callback)
{
    AzurnLocked lock(scan_gap.lock);
    scan_gap.scanCb = callback;
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_ConfigureScanning(const BLE_GAP_SCAN_PARAMS *params)
{
    AzurnLocked lock(scan_gap.lock);
    // Parameters may change only while the scan is off or on its way off without a restart due.
    if (scan_gap.scanState != BLE_GAP_SCAN_DISABLED &&
        scan_gap.scanState != BLE_GAP_SCAN_DISABLING_IRK_FOUND &&
        scan_gap.scanState != BLE_GAP_SCAN_DISABLING) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : scanning bad state %s", __func__,
                bleGapStateName(scan_gap.scanState));
        return BLE_GAP_BAD_STATE;
    }
    if (params == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : null parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    if (!valid(*params)) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Change scanning parameters");
    // The set is stored as well as sent, so that BLE_GAP_ConfigureScanningDefault can send it
    // again later.
    scan_gap.scanParams = *params;
    // Any local address type other than 0 is passed to the controller as 1, a random own address.
    BtH_LE_SetScanParams(static_cast<uint8_t>(params->scanType), params->interval, params->window,
                         scan_gap.localAddressType == 0 ? 0 : 1,
                         static_cast<uint8_t>(params->filterPolicy));
    return BLE_GAP_OK;
}

// Sends the stored parameters to the controller again, which also picks up the current local
// address type. The lock is recursive, so it can stay held across the nested call.
uint32_t BLE_GAP_ConfigureScanningDefault(void)
{
    AzurnLocked lock(scan_gap.lock);
    const BLE_GAP_SCAN_PARAMS stored = scan_gap.scanParams;
    return BLE_GAP_ConfigureScanning(&stored);
}

uint32_t BLE_GAP_GetScanningParameters(BLE_GAP_SCAN_PARAMS *params)
{
    if (params == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : null scanning parameters provided", __func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    AzurnLocked lock(scan_gap.lock);
    *params = scan_gap.scanParams;
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_IsScanning(void)
{
    AzurnLocked lock(scan_gap.lock);
    // Only confirmed scanning counts: while an enable or a disable is still awaiting its result
    // the answer is 0.
    return scan_gap.scanState == BLE_GAP_SCAN_ENABLED ||
                   scan_gap.scanState == BLE_GAP_SCAN_ENABLED_IRK
               ? 1
               : 0;
}

// Records the wish to scan in the state and issues a command only from DISABLED, as one command is
// awaited at a time. OK therefore means accepted; BLE_GAP_IsScanning turns 1 after the
// confirmation. The states of an IRK search refuse, so that a plain scan does not take the search
// over.
uint32_t BLE_GAP_StartScanning(void)
{
    AzurnLocked lock(scan_gap.lock);
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Start scanning");
    switch (scan_gap.scanState) {
    case BLE_GAP_SCAN_DISABLED:
        if (connecting()) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                    "%s : can't start scanning during a connection attempt", __func__);
            return BLE_GAP_BAD_STATE;
        }
        enable_from_disabled();
        return BLE_GAP_OK;
    // The enable command is still under way, so it is enough to withdraw the stop that was to
    // follow it.
    case BLE_GAP_SCAN_ENABLING_THEN_DISABLING:
        scan_gap.scanState = BLE_GAP_SCAN_ENABLING;
        return BLE_GAP_OK;
    case BLE_GAP_SCAN_ENABLING_IRK:
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : already enabling scanning for IRK seeking",
                __func__);
        return BLE_GAP_BAD_STATE;
    case BLE_GAP_SCAN_ENABLED_IRK:
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : already scanning for IRK seeking", __func__);
        return BLE_GAP_BAD_STATE;
    case BLE_GAP_SCAN_DISABLING_IRK_FOUND:
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : already disabling scanning to connect to found IRK",
                __func__);
        return BLE_GAP_BAD_STATE;
    // The running disable must be confirmed first; BLE_GAP_ScanModeChangedCb then enables again.
    case BLE_GAP_SCAN_DISABLING:
        scan_gap.scanState = BLE_GAP_SCAN_DISABLING_THEN_ENABLING;
        return BLE_GAP_OK;
    default: // enabling, enabled, disabling then enabling
        return BLE_GAP_OK;
    }
}

// Mirrors BLE_GAP_StartScanning: an enabled scan is switched off at once, and a change under way
// only gets a new follow-up state. It returns OK in every state, even when there was nothing to
// stop.
uint32_t BLE_GAP_StopScanning(void)
{
    bool clearTimer = false;
    uint32_t tag = 0;
    {
        AzurnLocked lock(scan_gap.lock);
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Stop scanning");
        switch (scan_gap.scanState) {
        case BLE_GAP_SCAN_ENABLING:
        case BLE_GAP_SCAN_ENABLING_IRK:
            // No disable command is sent yet; BLE_GAP_ScanModeChangedCb sends it when the enable
            // is confirmed.
            scan_gap.scanState = BLE_GAP_SCAN_ENABLING_THEN_DISABLING;
            break;
        case BLE_GAP_SCAN_ENABLED:
            dump_and_disable();
            break;
        case BLE_GAP_SCAN_ENABLED_IRK:
            clearTimer = true;
            // Copied under the lock, as the timer is cleared after the release and a new attempt
            // could change connectTag.
            tag = scan_gap.connectTag;
            dump_and_disable();
            break;
        case BLE_GAP_SCAN_DISABLING_IRK_FOUND:
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "%s : already disabling scanning for IRK found",
                    __func__);
            break;
        case BLE_GAP_SCAN_DISABLING_THEN_ENABLING:
            // The disable is already on its way, so only the restart after it is withdrawn.
            scan_gap.scanState = BLE_GAP_SCAN_DISABLING;
            break;
        default: // disabled, enabling then disabling, disabling
            break;
        }
    }
    // The timer thread may be running its callback, which stops the scan under the lock.
    if (clearTimer)
        sup_clear_timers_by_callback(BleGapConnectScanningTO, tag);
    return BLE_GAP_OK;
}

// Completes the scan enable and disable commands. The status does not say which of them it
// answers, so the state alone decides, and the follow-ups noted by BLE_GAP_StartScanning and
// BLE_GAP_StopScanning are carried out here.
void BLE_GAP_ScanModeChangedCb(uint8_t status)
{
    const bool confirmed = status == 0;
    bool connect = false;
    BLE_GAP_ADDRESS found{};
    uint32_t tag = 0;
    {
        AzurnLocked lock(scan_gap.lock);
        switch (scan_gap.scanState) {
        case BLE_GAP_SCAN_ENABLING:
            scan_gap.scanState = confirmed ? BLE_GAP_SCAN_ENABLED : BLE_GAP_SCAN_DISABLED;
            break;
        case BLE_GAP_SCAN_ENABLING_THEN_DISABLING:
            // The scan is now on although a stop was asked for meanwhile, so it is switched off at
            // once; if enabling failed, there is nothing to stop.
            if (confirmed)
                dump_and_disable();
            else
                scan_gap.scanState = BLE_GAP_SCAN_DISABLED;
            break;
        case BLE_GAP_SCAN_ENABLING_IRK:
            scan_gap.scanState = confirmed ? BLE_GAP_SCAN_ENABLED_IRK : BLE_GAP_SCAN_DISABLED;
            break;
        case BLE_GAP_SCAN_DISABLING_IRK_FOUND:
            if (confirmed) {
                scan_gap.scanState = BLE_GAP_SCAN_DISABLED;
                connect = true;
                // Address and tag are copied out so that the connection can be started after the
                // lock's scope ends.
                found = scan_gap.seekAddress;
                tag = scan_gap.connectTag;
            } else {
                scan_gap.scanState = BLE_GAP_SCAN_ENABLED;
            }
            break;
        case BLE_GAP_SCAN_DISABLING:
            // A refused disable leaves the controller scanning, so the state goes back to ENABLED.
            scan_gap.scanState = confirmed ? BLE_GAP_SCAN_DISABLED : BLE_GAP_SCAN_ENABLED;
            break;
        case BLE_GAP_SCAN_DISABLING_THEN_ENABLING:
            // Checked again because a connection may have begun while the scan was being disabled:
            // BLE_GAP_Connect accepts DISABLING, and a start requested after it is noted without
            // this test.
            if (connecting()) {
                OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                        "%s : can't start scanning during a connection attempt",
                        "BLE_GAP_StartScanning");
                scan_gap.scanState = BLE_GAP_SCAN_DISABLED;
            } else {
                enable_from_disabled();
            }
            break;
        default: // disabled, enabled, enabled for IRK seeking
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "Unexpected scanning mode changed");
            break;
        }
    }
    // The address is known by now, so no IRK is passed and BLE_GAP_Connect takes its direct way;
    // the original user handle goes along as the tag.
    if (connect)
        BLE_GAP_Connect(found, nullptr, tag);
}

} // extern "C"
