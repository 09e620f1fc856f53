#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf.h"
#include "bt_hci_bytes.h"
#include "bt_hci_company.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_events.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_qos_events.h"

#include <stdio.h>
#include <string.h>

namespace
{

constexpr uint16_t kReadRemoteVersion = 0x041D;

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

uint16_t BtH_AclPacketTypes(const uint8_t *local, const uint8_t *remote)
{
    uint16_t types = 0x0018;
    if (both(local, remote, 0))
        types = static_cast<uint16_t>(types | 0x0C00);
    if (both(local, remote, 1))
        types = static_cast<uint16_t>(types | 0xC000);
    types = static_cast<uint16_t>(types | edr_types(local, remote, 25, 0x0100, 0x1000, 0x1102));
    types = static_cast<uint16_t>(types | edr_types(local, remote, 26, 0x0200, 0x2000, 0x2204));
    return types;
}

void BtH_Evt_RemoteFeatures(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    const uint16_t handle = BtH_U16(p + 3);
    BtH_Log_Evt(0x0B, 0, 2, static_cast<uint32_t>(handle), static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Event relative to a dead connection");
        return;
    }
    c->featuresPage = 0;
    memcpy(c->remoteFeatures, p + 5, sizeof c->remoteFeatures);
    c->policyAllowed = policy_from_features(c->remoteFeatures);
    const bool bredr = c->type == BTH_CTRLR_TYPE_BREDR;
    if (bredr)
        c->aclPktTypes = BtH_AclPacketTypes(BtHHost.localFeatures, c->remoteFeatures);
    const uint16_t index = BtH_GetConnIdxFromConn(c);
    const uint16_t types = c->aclPktTypes;
    const bool by_us = c->direction == BTH_DIR_LOCAL;
    BtH_Unlock();
    const uint8_t params[2] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
    BtH_Tx_CmdParams(kReadRemoteVersion, params, sizeof params);
    if (!bredr)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "BtH_UpdateACLPacketTypes error");
    BtH_Change_ACL_PacketType(c->bdAddr, types);
    BtH_Notify(status == 0 ? MBT_REMOTE_FEATURES_OK : MBT_REMOTE_FEATURES_KO, c->bdAddr, index);
    if (by_us)
        BtH_LinkEvents()->connectCfm(c, 1);
}

void BtH_Evt_RemoteVersion(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Lock();
    if (BtHConnRec *c = link_of(BtH_U16(p + 3), nullptr, 0)) {
        c->remoteLmpVersion = p[5];
        c->remoteManufacturer = BtH_U16(p + 6);
        c->remoteSubversion = BtH_U16(p + 8);
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "read_remote_version : lmpversion : %d, Manufacturer ID : %d, lmpsubversion :%d",
                c->remoteLmpVersion, c->remoteManufacturer, c->remoteSubversion);
    }
    BtH_Unlock();
    BtH_Log_Evt(0x0C, 0, 1, static_cast<uint32_t>(p[2]));
}

void BtH_Evt_RemoteExtFeatures(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    const uint16_t handle = BtH_U16(p + 3);
    BtH_Log_Evt(0x23, 0, 2, static_cast<uint32_t>(handle), static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "Invalid BtHConn Index on BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE");
        return;
    }
    c->featuresPage = p[5];
    memcpy(c->remoteFeatures, p + 7, sizeof c->remoteFeatures);
    const uint16_t index = BtH_GetConnIdxFromConn(c);
    BtH_Unlock();
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Extended LMP Features: Page %d/%d", p[5], p[6]);
    BtH_Notify(status == 0 ? MBT_REMOTE_EXT_FEATURES_OK : MBT_REMOTE_EXT_FEATURES_KO, c->bdAddr,
               index);
}

void BtH_Evt_RoleChange(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    BtH_Log_Evt(0x12, 0, 1, static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(p + 3, BTH_LINK_ACL);
    if (c == nullptr) {
        BtH_Unlock();
        return;
    }
    c->role = p[9] != 0 ? 1 : 0;
    const uint32_t role = c->role;
    BtH_Unlock();
    BtH_RoleSwitchCb cb = BtH_TakeCb(c->roleSwitchCb);
    (cb != nullptr ? cb : BtH_RoleSwitchDefault_Cb)(status, c->bdAddr, role, c);
}

void BtH_Evt_ModeChange(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    const uint16_t handle = BtH_U16(p + 3);
    BtH_Log_Evt(0x14, 0, 1, static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index");
        return;
    }
    c->mode = p[5];
    c->sniffInterval = BtH_U16(p + 6);
    bool reapply = false;
    if (c->mode == 0) {
        c->sniffInterval = 0;
        if (BtHHost.manufacturer == BTH_MANUFACTURER_BROADCOM ||
            BtHHost.manufacturer == BTH_MANUFACTURER_INFINEON) {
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
    BtH_ConnModeCb cb = BtH_TakeCb(c->connModeCb);
    (cb != nullptr ? cb : BtH_Set_ConnModeDefault_Cb)(status == 0 ? 1 : 0, c->bdAddr, mode,
                                                      interval);
}

void BtH_Evt_MaxSlotsChange(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(0x1B, 0, 2, static_cast<uint32_t>(BtH_U16(p + 2)), static_cast<uint32_t>(p[4]));
    BtH_QosEvents()->setMaxSlot(p[4]);
}

void BtH_Evt_ClockOffset(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    const uint16_t handle = BtH_U16(p + 3);
    BtH_Log_Evt(0x1C, 0, 2, static_cast<uint32_t>(handle), static_cast<uint32_t>(status));
    BtHConnRec *c = link_of(handle, nullptr, 0);
    if (c == nullptr)
        return;
    BtH_ClockOffsetCb cb = BtH_TakeCb(c->clockOffsetCb);
    (cb != nullptr ? cb : BtH_Read_Clock_OffsetDefault_Cb)(
        status == 0 ? 1 : 0, handle, static_cast<uint16_t>(BtH_U16(p + 5) & 0x7FFF));
}

void BtH_Evt_FlushOccurred(BLM_BUF *buf)
{
    const uint16_t handle = BtH_U16(buf->b_datap + 2);
    BtH_Log_Evt(0x11, 0, 1, static_cast<uint32_t>(handle));
    BtHConnRec *c = link_of(handle, "bad connHnd in Flush", SUP_LOG_WARN);
    if (c != nullptr)
        BtH_QosEvents()->flushedPacket(&c->qos);
}

void BtH_Evt_QosSetup(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(0x0D, 0, 2, static_cast<uint32_t>(BtH_U16(p + 3)), static_cast<uint32_t>(p[2]));
    char line[71];
    snprintf(line, sizeof line, "QOS:status:%d, hnd:0x%x, flags:%d; servT:%d", p[2], BtH_U16(p + 3),
             p[5], p[6]);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
    snprintf(line, sizeof line, "QOS:TR:%d, PBW:%d, Lat:%d, DVar:%d",
             static_cast<int>(BtH_U32(p + 7)), static_cast<int>(BtH_U32(p + 11)),
             static_cast<int>(BtH_U32(p + 15)), static_cast<int>(BtH_U32(p + 19)));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
}

void BtH_Evt_FlowSpecification(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(0x21, 0, 2, static_cast<uint32_t>(BtH_U16(p + 3)), static_cast<uint32_t>(p[2]));
    char line[61];
    snprintf(line, sizeof line, "QOSFS:status:%d, hnd:%x, flag:%d, dir:%d servT:%d", p[2],
             BtH_U16(p + 3), p[5], p[6], p[7]);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
    snprintf(line, sizeof line, "QOSFS:TR:%d, BS:%x, PBW:%x; AL:%x",
             static_cast<int>(BtH_U32(p + 8)), static_cast<unsigned>(BtH_U32(p + 12)),
             static_cast<unsigned>(BtH_U32(p + 16)), static_cast<unsigned>(BtH_U32(p + 20)));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", line);
}

void BtH_Evt_PacketTypeChanged(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(0x1D, 0, 3, static_cast<uint32_t>(p[2]), static_cast<uint32_t>(BtH_U16(p + 3)),
                static_cast<uint32_t>(BtH_U16(p + 5)));
}

void BtH_Evt_SupervisionTimeout(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(0x38, 0, 2, static_cast<uint32_t>(BtH_U16(p + 2)),
                static_cast<uint32_t>(BtH_U16(p + 4)));
}

void BtH_Evt_LogOnly(BLM_BUF *buf)
{
    const uint8_t code = buf->b_datap[0];
    // Only the two link-key completions start with a status.
    const bool status_first = (code == 0x09 || code == 0x0A) && buf->b_datap[1] >= 1;
    BtH_Log_Evt(code, 0, 1, static_cast<uint32_t>(status_first ? buf->b_datap[2] : 0));
}
}
