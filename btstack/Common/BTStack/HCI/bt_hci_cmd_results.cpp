/*
 * Turns the controller's answers to commands into credits, stored controller data and callbacks.
 * Command Complete and Command Status first update the credits and the command timer under the HCI
 * mutex, then release it and dispatch. A Command Complete goes to BtH_Init during start-up and to
 * the per-opcode handlers once the host is ready. Callbacks kept in a connection record are
 * detached under BtH_Lock and called after its release, so each runs once. Where both locks are
 * held, BtH_Lock is taken before the HCI mutex.
 */
#include "bt_hci_cmd_results.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_returns.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "blm_count.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_link_events.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_qos_events.h"
#include "bt_hci_sco.h"
#include "bt_hci_secured_link.h"
#include "btk_buf.h"
#include "ozl/supervis.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

// Link key replies refused in a row, 0 to 2, counted in one variable for all links.
uint8_t link_key_retries;

// Replaces the credit count rather than adding to it. An Infineon controller is held at 1 whatever
// it reports: 5 reported gives 1 there and 5 elsewhere. The callers hold the HCI mutex.
void set_credits(BtHHostCtx *ctrl, uint8_t credits)
{
    ctrl->BtHHC.NumCmdPkts = ctrl->manufacturer == BTH_MANUFACTURER_INFINEON ? 1 : credits;
}

// Read under BtH_Lock, called outside it.
void call_hook(BtH_CmdCompleteHook &slot, uint16_t opcode, uint8_t status, const uint8_t *r,
               uint32_t length)
{
    BtH_Lock();
    // The local copy keeps the pointer tested and the pointer called the same, even if the slot
    // changes after the unlock.
    BtH_CmdCompleteHook hook = slot;
    BtH_Unlock();
    if (hook != nullptr)
        hook(opcode, status, r, length);
}

// Results of the vendor group go to the vendor driver.
void vendor_result(uint16_t opcode, uint8_t status, const uint8_t *r, uint32_t length)
{
    // The group is the upper six bits of the opcode: 0xFC09 gives 0x3F, the vendor group. Other
    // opcodes are dropped here.
    if (BTH_OGF(opcode) == BTH_OGF_VENDOR)
        call_hook(BtHHost.vendorCmdCompleteHook, opcode, status, r, length);
}

// Runs during start-up and again whenever the version is read later. set_credits reads the
// manufacturer stored here, so the limit of one credit starts with the event after this one, whose
// own credits are already set.
void store_version(const uint8_t *r, uint32_t length)
{
    const auto returned = BtH_CmdReturns<BtH_LocalVersionReturns>(r, length);
    BtH_LocalVersion &v = BtHHost.localVersion;
    v.hciVersion = returned.hciVersion;
    v.hciRevision = BtH_U16(returned.hciRevision);
    v.lmpVersion = returned.lmpVersion;
    v.manufacturer = BtH_U16(returned.manufacturer);
    v.lmpSubversion = BtH_U16(returned.lmpSubversion);
    BtHHost.hciVersion = returned.hciVersion;
    BtHHost.manufacturer = v.manufacturer;
}

// Any status other than "disallowed" ends the retrying and clears the counter. With steady
// refusals, the first two raise the link key request again (counter 0 to 1, then 1 to 2) and the
// third disconnects the link.
void link_key_reply_result(uint8_t status, const uint8_t *r, uint32_t length)
{
    if (status != BTH_STATUS_CMD_DISALLOWED) {
        link_key_retries = 0;
        return;
    }
    const auto echo = BtH_CmdReturns<BtH_AddressEcho>(r, length);
    const uint8_t *address = echo.address;
    if (link_key_retries > 1) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Link key request reply failed: Disconnecting");
        link_key_retries = 0;
        BtH_LP_DisconnectReq(address, BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL, 0x13);
        return;
    }
    // The address arrives lowest byte first, so the 16-bit parts are printed from offset 4 down to
    // 0 to read in the usual order.
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Resending link key request reply to: %x %x %x",
            BtH_U16(address + 4), BtH_U16(address + 2), BtH_U16(address));
    ++link_key_retries;
    // The command is not repeated from here: the request event is raised again, and its receiver
    // has to answer with the key. The counter goes up first, so a refusal of that answer is
    // already counted as the next one.
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LINKKEY_REQUEST, address, nullptr);
}

void local_oob(const uint8_t *r, uint32_t length)
{
    const auto returned = BtH_CmdReturns<BtH_LocalOobDataReturns>(r, length);
    // The local values are pairing secrets as much as the remote ones: not in the log.
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Local OOB data generated");
    memcpy(BtHLocalOOB.hash, returned.hash, sizeof BtHLocalOOB.hash);
    memcpy(BtHLocalOOB.randomizer, returned.randomizer, sizeof BtHLocalOOB.randomizer);
    // The controller returns just the hash and the randomizer. The address is the one stored by an
    // earlier BTH_OC_READ_BD_ADDR result.
    memcpy(BtHLocalOOB.address, BtHHost.localAddress, sizeof BtHLocalOOB.address);
    BtHLocalOOB.present = 1;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION, BtHHost.localAddress,
                         &BtHLocalOOB);
}

// Reached for successful results alone, hence the fixed 1 passed to the callback. An unknown
// handle is dropped without a call.
void role_discovery(const uint8_t *r, uint32_t length)
{
    const auto returned = BtH_CmdReturns<BtH_RoleDiscoveryReturns>(r, length);
    const uint16_t handle = BtH_U16(returned.handle);
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr) {
        BtH_Unlock();
        return;
    }
    // The record keeps 0 or 1, while the callback below gets the role byte as it was received.
    c->role = returned.role != 0 ? 1 : 0;
    BtH_RoleDiscoveryCb cb = c->roleDiscoveryCb;
    c->roleDiscoveryCb = nullptr;
    BtH_Unlock();
    (cb != nullptr ? cb : BtH_RoleDiscoveryDefault_Cb)(1, handle, returned.role);
}

// The link of the echoed handle and its callback, taken (both null when the link is unknown).
template <typename Cb> BtHConnRec *take_link_cb(uint16_t handle, Cb BtHConnRec::*slot, Cb &cb)
{
    // Lookup and detaching share one locked step, so two answers for the same link cannot both
    // obtain the callback.
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    cb = nullptr;
    if (c != nullptr) {
        cb = c->*slot;
        c->*slot = nullptr;
    }
    BtH_Unlock();
    return c;
}

// A failed reading echoes the handle alone: its value reads 0.
void link_quality(uint8_t status, const uint8_t *r, uint32_t length)
{
    // The handle is read through the shorter echo layout, which a failed reading still fills, so
    // the waiting callback can be found and told.
    const uint16_t handle = BtH_U16(BtH_CmdReturns<BtH_HandleEcho>(r, length).handle);
    const uint8_t quality = BtH_CmdReturns<BtH_LinkQualityReturns>(r, length).quality;
    BtH_LinkQualityCb cb;
    BtHConnRec *c = take_link_cb(handle, &BtHConnRec::linkQualityCb, cb);
    if (c == nullptr)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Link Quality reponse on non existing connection!!!");
    else if (cb != nullptr)
        cb(status == 0 ? 1 : 0, c->bdAddr, quality);
    else
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Link Quality: handle %x | value %x", handle, quality);
}

// RSSI is a signed byte: 0xC4 is 196 unsigned and becomes -60 through the cast.
void read_rssi(const uint8_t *r, uint32_t length)
{
    const uint16_t handle = BtH_U16(BtH_CmdReturns<BtH_HandleEcho>(r, length).handle);
    const auto rssi = static_cast<int8_t>(BtH_CmdReturns<BtH_RssiReturns>(r, length).rssi);
    BtH_RssiCb cb;
    BtHConnRec *c = take_link_cb(handle, &BtHConnRec::rssiCb, cb);
    if (c == nullptr)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Read RSSI response on non existing connection!!!");
    else if (cb != nullptr)
        cb(handle, rssi);
    else
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Read RSSI : handle %x | value %d", handle, rssi);
}

// The callback gets the raw HCI status, where 0 means success. link_quality and read_clock pass 1
// for success instead.
void read_afh_map(uint8_t status, const uint8_t *r, uint32_t length)
{
    BtH_AfhMapCb cb;
    const uint16_t handle = BtH_U16(BtH_CmdReturns<BtH_HandleEcho>(r, length).handle);
    BtHConnRec *c = take_link_cb(handle, &BtHConnRec::afhMapCb, cb);
    // A failed read echoes the handle alone: no mode, an empty map.
    const auto returned = BtH_CmdReturns<BtH_AfhChannelMapReturns>(r, length);
    if (c != nullptr && cb != nullptr)
        cb(status, c->bdAddr, returned.mode != 0 ? 1 : 0, returned.map);
}

void read_clock(uint8_t status, const uint8_t *r, uint32_t length)
{
    const uint16_t handle = BtH_U16(BtH_CmdReturns<BtH_HandleEcho>(r, length).handle);
    const auto returned = BtH_CmdReturns<BtH_ClockReturns>(r, length);
    const uint32_t clock = BtH_U32(returned.clock);
    const uint16_t accuracy = BtH_U16(returned.accuracy);
    BtH_ReadClockCb cb;
    // A handle without a link record marks the reading as one of the local clock, whose callback
    // is held in BtHLocalReadClockCb. A known link with no callback does not fall back to it and
    // is just logged.
    if (take_link_cb(handle, &BtHConnRec::readClockCb, cb) == nullptr)
        cb = BtH_TakeCb(BtHLocalReadClockCb);
    if (cb != nullptr)
        cb(status == 0 ? 1 : 0, handle, clock, accuracy);
    else
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "ReadClock : no callback set.");
}

// The first pending BR/EDR record matching the test, failed (Create or Accept refused).
template <typename Test> void fail_pending(Test test)
{
    // A Command Status names no connection, so the record has to be found by its state. The index
    // also stops the loop: the first match ends the search.
    uint16_t found = BTH_INVALID_IDX;
    BtH_Lock();
    for (uint16_t i = 0; i < BTH_MAX_CONN && found == BTH_INVALID_IDX; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd == BTH_CONN_PENDING && c.type == BTH_CTRLR_TYPE_BREDR && test(c))
            found = i;
    }
    // An index leaves the locked section, and the failure is raised without BtH_Lock held.
    BtH_Unlock();
    if (found != BTH_INVALID_IDX)
        BtH_ForceConnectionFailure(found);
}

// Handles a refused synchronous setup or accept: the first pending BR/EDR record that is not ACL
// is removed, then its SCO resources are released outside the lock.
void sync_setup_failed()
{
    uint16_t found = BTH_INVALID_IDX;
    BtH_Lock();
    for (uint16_t i = 0; i < BTH_MAX_CONN && found == BTH_INVALID_IDX; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd == BTH_CONN_PENDING && c.type == BTH_CTRLR_TYPE_BREDR &&
            c.linkType != BTH_LINK_ACL)
            found = i;
    }
    // Copied before BtH_Remove_Conn, because the record must not be relied on for the value once
    // it is removed.
    const uint8_t airCoding = found != BTH_INVALID_IDX ? BtHConn[found].airCoding : 0;
    if (found != BTH_INVALID_IDX)
        BtH_Remove_Conn(found);
    BtH_Unlock();
    if (found != BTH_INVALID_IDX)
        BtH_Specific_FreeSco(found, BTH_CONN_FREE, airCoding);
}

// A refused sniff or exit-sniff ends every pending mode change as failed.
void mode_change_refused()
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        // The lock is taken anew for each record, so that the callback at the end of the round
        // runs without it.
        BtH_Lock();
        BtHConnRec &c = BtHConn[i];
        // Considers BR/EDR ACL records with a handle below BTH_CONN_DISC, which keeps out records
        // that hold a special marker instead of a live handle.
        const bool pending = c.ConnHnd < BTH_CONN_DISC && c.type == BTH_CTRLR_TYPE_BREDR &&
                             c.linkType == BTH_LINK_ACL && c.modeChangePending != 0;
        BtH_ConnModeCb cb = nullptr;
        if (pending) {
            // Flag and callback are cleared before the callback runs. A new mode change requested
            // from inside it is therefore not wiped afterwards.
            c.modeChangePending = 0;
            cb = c.connModeCb;
            c.connModeCb = nullptr;
        }
        BtH_Unlock();
        // The leading 0 reports failure. Mode and interval are those in the record, since the
        // refused command changed nothing.
        if (pending)
            (cb != nullptr ? cb : BtH_Set_ConnModeDefault_Cb)(0, c.bdAddr, c.mode, c.sniffInterval);
    }
}

const char *scan_type(uint8_t type)
{
    return type == 0 ? "Standard" : "Interlaced";
}

// The settings read back that are only logged.
bool logged_reading(uint16_t opcode, const uint8_t *r, uint32_t length)
{
    // Both layouts are decoded before the opcode is looked at, so these values mean something only
    // in the cases that use them. Returning true tells ready_result that the answer is finished.
    const uint8_t mode = BtH_CmdReturns<BtH_ModeReturns>(r, length).mode;
    const auto activity = BtH_CmdReturns<BtH_ScanActivityReturns>(r, length);
    switch (opcode) {
    case BTH_OC_READ_SCAN_ENABLE:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_OC_READ_SCAN_ENABLE %x",
                BtH_CmdReturns<BtH_ScanEnableReturns>(r, length).scanEnable);
        return true;
    case BTH_OC_READ_PAGE_SCAN_ACTIVITY:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Page_Scan_Interval %X, Page_Scan_Window %X",
                BtH_U16(activity.interval), BtH_U16(activity.window));
        return true;
    case BTH_OC_READ_INQUIRY_SCAN_ACTIVITY:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Inquiry_Scan_Interval %X, Inquiry_Scan_Window %X",
                BtH_U16(activity.interval), BtH_U16(activity.window));
        return true;
    case BTH_OC_READ_INQUIRY_SCAN_TYPE:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Inquiry_Scan_Type : %s", scan_type(mode));
        return true;
    case BTH_OC_READ_INQUIRY_MODE:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Inquiry mode is %x", mode);
        return true;
    case BTH_OC_READ_PAGE_SCAN_TYPE:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Page_Scan_Type : %s", scan_type(mode));
        return true;
    default:
        return false;
    }
}

// The order matters. The general hook sees every result, then the LE code may consume it. Next
// come the opcodes that need to hear of failures too, and after them the ones that act on success
// alone.
void ready_result(uint16_t opcode, uint8_t status, const uint8_t *r, uint32_t length)
{
    call_hook(BtHHost.cmdCompleteHook, opcode, status, r, length);
    if (BtH_Process_LE_Cmd_Complete(opcode, status, r, length) != 0)
        return;
    switch (opcode) {
    case BTH_OC_INQUIRY_CANCEL:
        if (BtH_StatusCb cb = BtH_TakeCb(BtHHost.inquiryCancelCb))
            cb(status);
        // The busy state ends whatever the status, and after the callback has run.
        BtH_ClearBusyState();
        return;
    case BTH_OC_LINK_KEY_REQUEST_REPLY:
        link_key_reply_result(status, r, length);
        return;
    case BTH_OC_REMOTE_NAME_REQUEST_CANCEL:
        if (BtH_StatusCb cb = BtH_TakeCb(BtHHost.remNameCancelCb))
            cb(status);
        return;
    case BTH_OC_WRITE_CONNECTION_ACCEPT_TIMEOUT:
        // This callback gets 0 for success and 1 for any error, not the status itself.
        if (BtH_StatusCb cb = BtH_TakeCb(BtHHost.connAcceptTimeoutCb))
            cb(status != 0);
        return;
    case BTH_OC_GET_LINK_QUALITY:
        link_quality(status, r, length);
        return;
    case BTH_OC_READ_RSSI:
        read_rssi(r, length);
        return;
    case BTH_OC_READ_AFH_CHANNEL_MAP:
        read_afh_map(status, r, length);
        return;
    case BTH_OC_READ_CLOCK:
        read_clock(status, r, length);
        return;
    default:
        break;
    }
    // From here on a failure can reach just the vendor driver. A refused BTH_OC_READ_BD_ADDR, for
    // example, leaves the stored address as it was.
    if (status != 0) {
        vendor_result(opcode, status, r, length);
        return;
    }
    if (logged_reading(opcode, r, length))
        return;
    switch (opcode) {
    case BTH_OC_ROLE_DISCOVERY:
        role_discovery(r, length);
        break;
    case BTH_OC_READ_LOCAL_OOB_DATA:
        local_oob(r, length);
        break;
    case BTH_OC_READ_LOCAL_VERSION_INFORMATION:
        store_version(r, length);
        break;
    case BTH_OC_READ_LOCAL_SUPPORTED_COMMANDS:
        memcpy(BtHHost.supportedCommands,
               BtH_CmdReturns<BtH_LocalCommandsReturns>(r, length).commands,
               sizeof BtHHost.supportedCommands);
        break;
    case BTH_OC_READ_LOCAL_SUPPORTED_FEATURES:
        memcpy(BtHHost.localFeatures, BtH_CmdReturns<BtH_LocalFeaturesReturns>(r, length).features,
               sizeof BtHHost.localFeatures);
        break;
    case BTH_OC_READ_BD_ADDR:
        memcpy(BtHHost.localAddress, BtH_CmdReturns<BtH_BdAddrReturns>(r, length).address,
               sizeof BtHHost.localAddress);
        // Notified after the copy, so the receiver finds the new address in BtHHost as well.
        BtH_Notify(MBT_READ_BDADDR_OK, BtHHost.localAddress, 1);
        break;
    default:
        // A successful command without a case above ends here, and has no effect unless it belongs
        // to the vendor group.
        vendor_result(opcode, status, r, length);
        break;
    }
}

// One completed-packets entry, under BtH_Lock and the HCI mutex.
void credit_link(uint16_t handle, uint16_t count, BtH_HC_CTX &hc)
{
    BtHConnRec *link = BtH_Find_Link_From_ConnHnd(handle);
    if (link == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Number of completed packet: Invalid connection");
        return;
    }
    // The shared counters below must fall by no more than this link really had in flight. With 3
    // in flight and 5 reported, the link drops to 0 and credited becomes 3.
    uint16_t credited = count;
    const uint16_t link_found = blm_count_take(link->pktsInFlight, count, BLM_COUNT_TO_ZERO);
    if (link_found < count) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI : bad packet count");
        credited = link_found;
    }
    bool to_le = false;
    if (link->type == BTH_CTRLR_TYPE_BREDR) {
        if (link->linkType == BTH_LINK_NONE) {
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "Invalid linkType");
            return;
        }
        // Synchronous links have their own count lowered above but take no part in the ACL count
        // shared by the links.
        if (link->linkType != BTH_LINK_ACL)
            return;
        if (const BTH_QOS_EVENTS *qos = BtH_QosEvents())
            qos->completed_packet(&link->qos, credited);
    } else if (link->type == BTH_CTRLR_TYPE_LE) {
        // A controller that reports an LE packet length of 0 has no separate LE buffers. Its LE
        // packets are then counted with the ACL ones.
        to_le = hc.lePktLength != 0;
    }
    if (to_le) {
        const uint16_t found = blm_count_take(hc.lePktsInFlight, credited, BLM_COUNT_TO_ZERO);
        AZURN_CHECK(credited <= found, "credited <= LE packets in flight");
        return;
    }
    // Reached by BR/EDR ACL links and by LE links that share the ACL buffers. If the shared count
    // was lower than the credit, it stops at 0 and the mismatch is logged.
    const uint16_t found = blm_count_take(hc.aclPktsInFlight, credited, BLM_COUNT_TO_ZERO);
    if (credited > found) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Resetting ACL pending packets");
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Completed packets=%d > Pending packets=%d", credited, found);
    }
}

// What a Command Status of these opcodes does beyond the credits.
void status_action(uint16_t opcode, uint8_t status)
{
    // The opcodes in this first switch are handled whatever the status. Those in the second one
    // matter only when the command was refused.
    switch (opcode) {
    case BTH_OC_REMOTE_NAME_REQUEST:
        BtH_StartRemNameGuard();
        return;
    case BTH_OC_INQUIRY:
        if (status == BTH_STATUS_CMD_DISALLOWED)
            BtH_InquiryEnded();
        return;
    default:
        break;
    }
    // A status of 0 means the command has started. Its outcome comes in a later event, so the
    // pending records stay.
    if (status == 0)
        return;
    switch (opcode) {
    case BTH_OC_CREATE_CONNECTION:
        BtH_ClearBusyState();
        // The direction separates an attempt started here from an incoming one being accepted,
        // which has the same pending handle and link type.
        fail_pending([](const BtHConnRec &c) {
            return c.linkType == BTH_LINK_ACL && c.direction == BTH_DIR_LOCAL;
        });
        sup_k7mutex_lock();
        // Follows the clearing of the busy state and the failing of the old attempt, so that a
        // waiting connection finds both done.
        BtK_ConnectionDelayedStart();
        sup_k7mutex_unlock();
        break;
    case BTH_OC_ACCEPT_CONNECTION_REQUEST:
        fail_pending([](const BtHConnRec &c) {
            return c.linkType == BTH_LINK_ACL && c.direction == BTH_DIR_REMOTE;
        });
        break;
    case BTH_OC_SETUP_SYNCHRONOUS_CONNECTION:
    case BTH_OC_ACCEPT_SYNCHRONOUS_CONNECTION:
        sync_setup_failed();
        break;
    case BTH_OC_SNIFF_MODE:
    case BTH_OC_EXIT_SNIFF_MODE:
        mode_change_refused();
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// The latest out-of-band data generated by the local controller, filled by local_oob. The security
// event passes a pointer to this object, not a copy.
BtH_OOBData BtHLocalOOB;
// Waits for a clock reading that belongs to no link. read_clock takes it out before calling it.
BtH_ReadClockCb BtHLocalReadClockCb;

// Credits and timer are settled before any check can drop the event. Otherwise a malformed answer
// would leave its command counted as outstanding.
void BtH_Rx_CommandComplete(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint32_t params = p[1];
    const auto e = BtH_EvtParams<BtH_CommandCompleteParams>(buf);
    const uint8_t credits = e.numCommandPackets;
    const uint16_t opcode = BtH_U16(e.opcode);
    // The status, the first return parameter, when there is one.
    const bool has_status = params > sizeof e;
    // Without a status byte the 0 serves the log alone, and the event is dropped further down.
    const uint8_t status = has_status ? p[BTH_CC_HEADER - 1] : 0;
    BtH_Log_Evt(BTH_EVT_COMMAND_COMPLETE, 0, 2, static_cast<uint32_t>(opcode),
                static_cast<uint32_t>(status));
    BtHHostCtx *ctrl = &BtHHost;
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    set_credits(ctrl, credits);
    // Opcode 0 answers no command, so the command timer must not count it as an acknowledgement.
    if (opcode == 0) {
        // A no-operation only grants credits; it has no status byte.
        sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " ** NOP : %d", ctrl->BtHHC.NumCmdPkts);
        return;
    }
    BtH_CommandTimerStatusEvent(ctrl);
    // Released before the processing, which takes BtH_Lock. Keeping it would reverse the lock
    // order used for completed packets and could deadlock.
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    if (!has_status) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Command Complete 0x%04x dropped: no status", opcode);
        return;
    }
    // Counts the bytes after the status. A Read RSSI answer has 7 parameter bytes: credits, opcode
    // and status use 4, leaving 3 for the handle and the RSSI.
    const uint32_t returned = params + BTH_EVT_HEADER - BTH_CC_HEADER;
    if (!BtH_CmdComplete_Check(opcode, status, returned))
        return;
    // The processing sees the return parameters after the status byte.
    buf->b_datap += BTH_CC_HEADER;
    buf->b_datalen = returned;
    BtH_Process_Cmd_Complete(opcode, status, buf);
    // The buffer goes back to the caller as it was received, so the processing must leave both
    // fields as it finds them. In the RSSI example the length returns from 3 to 9, event header
    // included.
    buf->b_datap -= BTH_CC_HEADER;
    buf->b_datalen += BTH_CC_HEADER;
}

// Expects the buffer to start after the status byte. In a main state other than start-up or ready,
// the result is ignored.
void BtH_Process_Cmd_Complete(uint16_t opcode, uint8_t status, BLM_BUF *buf)
{
    const uint8_t *returns = buf->b_datap;
    const uint32_t length = buf->b_datalen;
    if (BtHHost.mainState == BTH_MAINST_INIT) {
        // The start-up decides: some refusals let it go on.
        if (status != 0) {
            BtH_Init(1, opcode, status, buf);
            return;
        }
        // Stored before BtH_Init moves on, so the next start-up step can already use the
        // manufacturer.
        if (opcode == BTH_OC_READ_LOCAL_VERSION_INFORMATION)
            store_version(returns, length);
        // During start-up the vendor driver sees every successful result, not just those of the
        // vendor group, and sees it before the next step begins.
        call_hook(BtHHost.vendorCmdCompleteHook, opcode, 0, returns, length);
        BtH_Init(1, opcode, 0, buf);
        return;
    }
    if (BtHHost.mainState == BTH_MAINST_READY)
        ready_result(opcode, status, returns, length);
}

void BtH_Rx_CommandStatus(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_CommandStatusParams>(buf);
    const uint8_t status = e.status;
    const uint16_t opcode = BtH_U16(e.opcode);
    BtH_Log_Evt(BTH_EVT_COMMAND_STATUS, 0, 2, static_cast<uint32_t>(opcode),
                static_cast<uint32_t>(status));
    BtHHostCtx *ctrl = &BtHHost;
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    set_credits(ctrl, e.numCommandPackets);
    if (opcode != 0)
        BtH_CommandTimerStatusEvent(ctrl);
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    // A status consumed by the LE code goes no further: neither status_action nor the start-up
    // sees it.
    if (BtH_Process_LE_Cmd_Status(opcode, status) != 0)
        return;
    status_action(opcode, status);
    if (opcode == 0) {
        // In this start-up stage an opcode of 0 is the cue to send the Reset. It has no
        // parameters, hence the null buffer.
        if (BtHHost.mainState == BTH_MAINST_INIT && BtH_GetModuleStartUpEvent() == 6)
            BtH_Tx_Cmd(ctrl, BTH_OC_RESET, nullptr);
        return;
    }
    BtH_Process_Cmd_Status(opcode, status);
}

// The start-up gets successful statuses as well as refusals, with a null buffer because a Command
// Status has no return parameters.
void BtH_Process_Cmd_Status(uint16_t opcode, uint8_t status)
{
    if (status == BTH_STATUS_CMD_DISALLOWED)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI cmd disallowed");
    if (BtHHost.mainState == BTH_MAINST_INIT)
        BtH_Init(1, opcode, status, nullptr);
}

void BtH_Rx_NumberOfCompletedPackets(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint32_t params = p[1];
    // Only the entries wholly present: the count byte is the controller's word, not the length.
    constexpr uint32_t kEntry = 4; // handle, count
    constexpr uint32_t kFirst = BTH_EVT_HEADER + sizeof(BtH_CompletedPacketsParams);
    uint32_t entries = BtH_EvtParams<BtH_CompletedPacketsParams>(buf).numHandles;
    // With 9 parameter bytes there is room for (9 - 1) / 4 = 2 entries, so a count byte of 5 is
    // cut to 2.
    const uint32_t room = (params - sizeof(BtH_CompletedPacketsParams)) / kEntry;
    if (entries > room)
        entries = room;
    BtHHostCtx *ctrl = &BtHHost;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = p + kFirst + kEntry * i;
        // Both locks are taken for each entry and released again, which lets other threads in
        // between entries. BtH_Lock guards the link record, the HCI mutex the shared counters.
        BtH_Lock();
        sup_mutex_lock(&ctrl->BtHHC.hciMutex);
        credit_link(BtH_U16(entry), BtH_U16(entry + 2), ctrl->BtHHC);
        sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
        BtH_Unlock();
    }
    // Called once, after all entries are credited and both locks released, so the sender sees the
    // full room at once.
    if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
        up->sender_event(BTH_CTRLR_TYPE_BREDR);
}

// The opposite direction: the host tells the controller how many received packets it has finished
// with, per connection.
void BtH_NumberOfCompletedPackets(uint8_t count, const uint16_t *handles, const uint16_t *completed)
{
    if (!AZURN_CHECK(count <= BTH_MAX_CONN, "numberOfConnectionHandle <= BTH_MAX_CONN") ||
        !AZURN_CHECK(handles != nullptr, "connectionHandle != NULL") ||
        !AZURN_CHECK(completed != nullptr, "numberOfCompletedPacket != NULL"))
        return;
    // Sized for the largest count accepted by the check above, whatever count is passed.
    BLM_BUF *buf = BtK_Buf_AllocEx(1 + 4 * BTH_MAX_CONN, BTH_CMD_HEADER);
    if (buf == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Unable to allocate buf");
        AZURN_CHECK(false, "buf != NULL");
        return;
    }
    uint8_t *p = buf->b_datap;
    p[0] = count;
    for (uint8_t i = 0; i < count; ++i) {
        // Handle and count alternate after the count byte: entry 0 uses offsets 1 and 3, entry 1
        // offsets 5 and 7. Two entries make 9 bytes.
        BtH_Put16(p + 1 + 4 * i, handles[i]);
        BtH_Put16(p + 3 + 4 * i, completed[i]);
    }
    buf->b_datalen = 1u + 4u * count;
    // The build step owns the buffer from here and frees it when it fails, so there is nothing to
    // release on null.
    BLM_BUF *command = BtH_Tx_Cmd_Build(BTH_OC_HOST_NUMBER_OF_COMPLETED_PACKETS, buf);
    if (command == nullptr)
        return;
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    sup_mutex_lock(&hc.hciMutex);
    // Goes straight to the transport, past credits, queue and command timer. The controller
    // normally sends no answer to this command, so a timer started for it would never be
    // acknowledged.
    uart_bt_send_message(hc.transportId, command);
    sup_mutex_unlock(&hc.hciMutex);
}
}
