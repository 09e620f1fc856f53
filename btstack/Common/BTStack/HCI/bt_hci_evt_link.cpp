/*
 * Handles the events that describe an existing link: the peer's features and version, role, mode,
 * clock offset, packet types and QoS. Most of the handlers that change a record find it and update
 * it under BtH_Lock, copy what they need, and send commands or call hooks after the unlock. The
 * remote features event also moves a new link forward: it requests the peer's version, sets the
 * packet types and confirms a connection we opened. Several events are only logged.
 */
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf.h"
#include "bt_hci_bytes.h"
#include "bt_hci_company.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_events.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_qos_events.h"

#include <stdio.h>
#include <string.h>

namespace
{

// Bits count from the lowest bit of the first byte: bit 39 is byte 4, mask 0x80. With 8 feature
// bytes the bit must stay below 64.
bool has(const uint8_t *features, unsigned bit)
{
    return (features[bit / 8] >> (bit % 8) & 1) != 0;
}

bool both(const uint8_t *a, const uint8_t *b, unsigned bit)
{
    return has(a, bit) && has(b, bit);
}

// The link of a handle, or null after logging text (when given) at level.
BtHConnRec *link_of(uint16_t handle, const char *text, int level)
{
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr && text != nullptr) {
        if (level == SUP_LOG_ERR)
            OZL_LOG(BT_HCI, SUP_LOG_ERR, "%s", text);
        else
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "%s", text);
    }
    return c;
}

// Maps feature bits 5 to 8 (role switch, hold, sniff, park) onto link policy bits 0 to 3. They
// straddle two bytes: a first byte of 0xE0 and a second of 0x00 give 0x0007, everything but park.
uint16_t policy_from_features(const uint8_t *f)
{
    uint16_t policy = 0;
    policy = static_cast<uint16_t>(policy | (has(f, 5) ? 0x0001 : 0));
    policy = static_cast<uint16_t>(policy | (has(f, 6) ? 0x0002 : 0));
    policy = static_cast<uint16_t>(policy | (has(f, 7) ? 0x0004 : 0));
    policy = static_cast<uint16_t>(policy | (has(f, 8) ? 0x0008 : 0));
    return policy;
}

// The EDR packets of one rate: allowed slot sizes clear their "not allowed" bits.
uint16_t edr_types(const uint8_t *a, const uint8_t *b, unsigned rateBit, uint16_t three,
                   uint16_t five, uint16_t none)
{
    // When either side lacks the rate, all of its packets are forbidden, the one-slot type
    // included. Otherwise feature bits 39 and 40 decide on the three-slot and five-slot packets:
    // at 2 Mb/s with only bit 39 shared the result is 0x1000.
    if (!both(a, b, rateBit))
        return none;
    uint16_t types = 0;
    if (!both(a, b, 39))
        types = static_cast<uint16_t>(types | three);
    if (!both(a, b, 40))
        types = static_cast<uint16_t>(types | five);
    return types;
}

} // namespace

extern "C" {

// Basic rate bits allow a packet while EDR bits forbid one, so the two groups are built in
// opposite senses. Peers that share every feature get 0xCC18; with no multi-slot and no EDR
// feature in common the result is 0x0018 | 0x1102 | 0x2204 = 0x331E.
uint16_t BtH_AclPacketTypes(const uint8_t *local, const uint8_t *remote)
{
    // DM1 and DH1 are offered whatever the features say.
    uint16_t types = 0x0018;
    if (both(local, remote, 0))
        types = static_cast<uint16_t>(types | 0x0C00);
    if (both(local, remote, 1))
        types = static_cast<uint16_t>(types | 0xC000);
    types = static_cast<uint16_t>(types | edr_types(local, remote, 25, 0x0100, 0x1000, 0x1102));
    types = static_cast<uint16_t>(types | edr_types(local, remote, 26, 0x0200, 0x2000, 0x2204));
    return types;
}

// Stores the peer's features and derives the allowed link policy and ACL packet types from them.
// The version request, packet type change, notification and connect confirmation follow in that
// order, after the unlock.
void BtH_Evt_RemoteFeatures(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_RemoteFeaturesParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_READ_REMOTE_SUPPORTED_FEATURES_COMPLETE, 0, 2,
                static_cast<uint32_t>(handle), static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Event relative to a dead connection");
        return;
    }
    c->featuresPage = 0;
    memcpy(c->remoteFeatures, e.features, sizeof c->remoteFeatures);
    c->policyAllowed = policy_from_features(c->remoteFeatures);
    const bool bredr = c->type == BTH_CTRLR_TYPE_BREDR;
    // Packet types are only recomputed for a BR/EDR link; any other keeps the value already in its
    // record.
    if (bredr)
        c->aclPktTypes = BtH_AclPacketTypes(BtHHost.localFeatures, c->remoteFeatures);
    const uint16_t index = BtH_GetConnIdxFromConn(c);
    const uint16_t types = c->aclPktTypes;
    const bool by_us = c->direction == BTH_DIR_LOCAL;
    BtH_Unlock();
    // The command takes the handle low byte first: 0x0123 is sent as 23 01.
    const uint8_t params[2] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
    BtH_Tx_CmdParams(BTH_OC_READ_REMOTE_VERSION_INFORMATION, params, sizeof params);
    if (!bredr)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "BtH_UpdateACLPacketTypes error");
    BtH_Change_ACL_PacketType(c->bdAddr, types);
    BtH_Notify(status == 0 ? MBT_REMOTE_FEATURES_OK : MBT_REMOTE_FEATURES_KO, c->bdAddr, index);
    const BTH_LINK_EVENTS *up = BtH_LinkEvents();
    // The confirmation that acl_connected left out for a link we opened; the upper layer gets it
    // once the features are stored.
    if (by_us && up != nullptr)
        up->connect_cfm(c, BTH_LINK_CONNECTED);
}

// The manufacturer and subversion stored here are what the eSCO set-up compares to recognise peers
// that need restricted packet types.
void BtH_Evt_RemoteVersion(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_RemoteVersionParams>(buf);
    BtH_Lock();
    if (BtHConnRec *c = link_of(BtH_U16(e.handle), nullptr, 0)) {
        c->remoteLmpVersion = e.lmpVersion;
        c->remoteManufacturer = BtH_U16(e.manufacturer);
        c->remoteSubversion = BtH_U16(e.lmpSubversion);
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "read_remote_version : lmpversion : %d, Manufacturer ID : %d, lmpsubversion :%d",
                c->remoteLmpVersion, c->remoteManufacturer, c->remoteSubversion);
    }
    BtH_Unlock();
    BtH_Log_Evt(BTH_EVT_READ_REMOTE_VERSION_INFORMATION_COMPLETE, 0, 1,
                static_cast<uint32_t>(e.status));
}

void BtH_Evt_RemoteExtFeatures(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_RemoteExtFeaturesParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "Invalid BtHConn Index on BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE");
        return;
    }
    // The record has room for one page of features, and this page replaces the previous one.
    // featuresPage tells which page remoteFeatures holds; the policy and packet types derived
    // earlier are left alone.
    c->featuresPage = e.pageNumber;
    memcpy(c->remoteFeatures, e.features, sizeof c->remoteFeatures);
    const uint16_t index = BtH_GetConnIdxFromConn(c);
    BtH_Unlock();
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Extended LMP Features: Page %d/%d", e.pageNumber,
            e.maxPageNumber);
    BtH_Notify(status == 0 ? MBT_REMOTE_EXT_FEATURES_OK : MBT_REMOTE_EXT_FEATURES_KO, c->bdAddr,
               index);
}

void BtH_Evt_RoleChange(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_RoleChangeParams>(buf);
    const uint8_t status = e.status;
    BtH_Log_Evt(BTH_EVT_ROLE_CHANGE, 0, 1, static_cast<uint32_t>(status));
    BtH_Lock();
    // This event identifies the link by address instead of a handle, so the ACL record is looked
    // up that way.
    BtHConnRec *c = BtH_Find_Link(e.address, BTH_LINK_ACL);
    if (c == nullptr) {
        BtH_Unlock();
        return;
    }
    c->role = e.newRole != 0 ? 1 : 0;
    const uint32_t role = c->role;
    BtH_Unlock();
    // The callback runs after the unlock, and the default one stands in when none was set. It gets
    // the role copied under the lock.
    BtH_RoleSwitchCb cb = BtH_TakeCb(c->roleSwitchCb);
    (cb != nullptr ? cb : BtH_RoleSwitchDefault_Cb)(status, c->bdAddr, role, c);
}

// Records the link's new mode and interval, then passes them to the waiting callback or the
// default one.
void BtH_Evt_ModeChange(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_ModeChangeParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_MODE_CHANGE, 0, 1, static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index");
        return;
    }
    c->mode = e.mode;
    c->sniffInterval = BtH_U16(e.interval);
    bool reapply = false;
    // Back in active mode there is no sniff interval, so whatever the event carried is replaced by
    // 0.
    if (c->mode == 0) {
        c->sniffInterval = 0;
        if (BtHHost.manufacturer == BTH_MANUFACTURER_BROADCOM ||
            BtHHost.manufacturer == BTH_MANUFACTURER_INFINEON) {
            // On these two makers' controllers the packet types are set again when the link
            // returns to active mode. If scoInProgress is set, that one return is skipped and the
            // flag cleared, so the next return sets them again.
            reapply = c->scoInProgress == 0;
            c->scoInProgress = 0;
        }
    }
    c->modeChangePending = 0;
    const uint8_t mode = c->mode;
    const uint16_t interval = c->sniffInterval;
    const uint16_t types = c->aclPktTypes;
    BtH_Unlock();
    if (reapply)
        BtH_Change_ACL_PacketType(c->bdAddr, types);
    if (mode == 0)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "** Mode Actif");
    else
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "** Mode sniff 0x%x ", interval);
    // The callback takes 1 for success, the reverse of the HCI status.
    BtH_ConnModeCb cb = BtH_TakeCb(c->connModeCb);
    (cb != nullptr ? cb : BtH_Set_ConnModeDefault_Cb)(status == 0 ? 1 : 0, c->bdAddr, mode,
                                                      interval);
}

// The handle is only logged; the slot limit goes to the QoS hook without naming a link, or nowhere
// when no hook is installed.
void BtH_Evt_MaxSlotsChange(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_MaxSlotsChangeParams>(buf);
    BtH_Log_Evt(BTH_EVT_MAX_SLOTS_CHANGE, 0, 2, static_cast<uint32_t>(BtH_U16(e.handle)),
                static_cast<uint32_t>(e.lmpMaxSlots));
    if (const BTH_QOS_EVENTS *qos = BtH_QosEvents())
        qos->set_max_slot(e.lmpMaxSlots);
}

void BtH_Evt_ClockOffset(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_ClockOffsetParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_READ_CLOCK_OFFSET_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(status));
    BtHConnRec *c = link_of(handle, nullptr, 0);
    // An event for an unknown handle is dropped without a further log line.
    if (c == nullptr)
        return;
    // The offset has 15 bits and bit 15 is masked off: 0x9234 is passed on as 0x1234.
    BtH_ClockOffsetCb cb = BtH_TakeCb(c->clockOffsetCb);
    (cb != nullptr ? cb : BtH_Read_Clock_OffsetDefault_Cb)(
        status == 0 ? 1 : 0, handle, static_cast<uint16_t>(BtH_U16(e.clockOffset) & 0x7FFF));
}

// Passes the flush to the QoS hook with the link's own QoS state, so both a known handle and an
// installed hook are needed.
void BtH_Evt_FlushOccurred(BLM_BUF *buf)
{
    const uint16_t handle = BtH_U16(BtH_EvtParams<BtH_FlushOccurredParams>(buf).handle);
    BtH_Log_Evt(BTH_EVT_FLUSH_OCCURRED, 0, 1, static_cast<uint32_t>(handle));
    BtHConnRec *c = link_of(handle, "bad connHnd in Flush", SUP_LOG_WARN);
    const BTH_QOS_EVENTS *qos = BtH_QosEvents();
    if (c != nullptr && qos != nullptr)
        qos->flushed_packet(&c->qos);
}

// Only logs the negotiated values, in two lines that share one buffer; no record is changed.
void BtH_Evt_QosSetup(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_QosSetupParams>(buf);
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_QOS_SETUP_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(e.status));
    // Sized for the second line at its longest: 26 fixed characters, four numbers of 11 characters
    // and the terminator make 71. A longer format would be cut by snprintf.
    char line[71];
    snprintf(line, sizeof line, "QOS:status:%d, hnd:0x%x, flags:%d; servT:%d", e.status, handle,
             e.flags, e.serviceType);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
    snprintf(line, sizeof line, "QOS:TR:%d, PBW:%d, Lat:%d, DVar:%d",
             static_cast<int>(BtH_U32(e.tokenRate)), static_cast<int>(BtH_U32(e.peakBandwidth)),
             static_cast<int>(BtH_U32(e.latency)), static_cast<int>(BtH_U32(e.delayVariation)));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
}

void BtH_Evt_FlowSpecification(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_FlowSpecificationParams>(buf);
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_FLOW_SPECIFICATION_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(e.status));
    // The second line sets the size again: 25 fixed characters, 11 for the decimal rate, 8 for
    // each of three hex values and the terminator make 61.
    char line[61];
    snprintf(line, sizeof line, "QOSFS:status:%d, hnd:%x, flag:%d, dir:%d servT:%d", e.status,
             handle, e.flags, e.flowDirection, e.serviceType);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
    snprintf(line, sizeof line, "QOSFS:TR:%d, BS:%x, PBW:%x; AL:%x",
             static_cast<int>(BtH_U32(e.tokenRate)),
             static_cast<unsigned>(BtH_U32(e.tokenBucketSize)),
             static_cast<unsigned>(BtH_U32(e.peakBandwidth)),
             static_cast<unsigned>(BtH_U32(e.accessLatency)));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
}

// Logs the types the controller now uses; the record's aclPktTypes, which BtH_Evt_ModeChange
// applies again, is not updated from them.
void BtH_Evt_PacketTypeChanged(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_PacketTypeChangedParams>(buf);
    BtH_Log_Evt(BTH_EVT_CONNECTION_PACKET_TYPE_CHANGED, 0, 3, static_cast<uint32_t>(e.status),
                static_cast<uint32_t>(BtH_U16(e.handle)),
                static_cast<uint32_t>(BtH_U16(e.packetType)));
}

void BtH_Evt_SupervisionTimeout(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_SupervisionTimeoutParams>(buf);
    // The time-out is logged raw, in slots of 0.625 ms: 0x7D00 stands for 20 seconds.
    BtH_Log_Evt(BTH_EVT_LSTO_CHANGED, 0, 2, static_cast<uint32_t>(BtH_U16(e.handle)),
                static_cast<uint32_t>(BtH_U16(e.timeout)));
}

void BtH_Evt_LogOnly(BLM_BUF *buf)
{
    const uint8_t code = buf->b_datap[0];
    // Only the two link-key completions start with a status.
    const bool status_first = code == BTH_EVT_CHANGE_CONNECTION_LINK_KEY_COMPLETE ||
                              code == BTH_EVT_MASTER_LINK_KEY_COMPLETE;
    // Both completions are read through one layout because the status comes first in each. Any
    // other code logs 0, since its first parameter byte means something else.
    const uint8_t status =
        status_first ? BtH_EvtParams<BtH_ChangeLinkKeyCompleteParams>(buf).status : 0;
    BtH_Log_Evt(code, 0, 1, static_cast<uint32_t>(status));
}
}
