/*
 * Sends BR/EDR connection requests and small setting commands, and answers questions about the
 * table of links. Commands are laid out low byte first in a buffer or a local array and handed to
 * the transmit functions; nothing here waits for their answers. Look-ups by address take BtH_Lock,
 * copy what they need out of the record and release the lock before returning. The connection
 * request ties the two sides together, as it reserves a record, marks the stack busy and then
 * sends.
 */
#include "bt_hci_link_cmds.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_acl_field.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_security.h"
#include "bt_hci_link_events.h"
#include "bt_hci_user_policy.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

// Feature bits are numbered through the 8 feature bytes: 5 is byte 0 mask 0x20, 63 is byte 7 mask
// 0x80.
constexpr unsigned kRoleSwitchFeature = 5;
constexpr unsigned kExtendedFeatures = 63;
constexpr uint16_t kClockOffsetValid = 0x8000;

// The automatic role-switch settings that mean "off".
bool auto_role_switch_on()
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // Without a registered policy the state reads 0, which counts as off.
    const uint32_t state = users != nullptr ? users->autoRoleSwitchState() : 0;
    return state != 0 && state != 2;
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool in_use(const BtHConnRec &c)
{
    // The handle decides, not the address: a released record can still hold its last address and
    // key.
    return c.ConnHnd != BTH_CONN_FREE;
}

uint8_t allow_role_switch(const uint8_t *address)
{
    // The new record counts: any ACL link up makes two.
    if ((BtH_GetNbAclLink() >= 1 && auto_role_switch_on()) ||
        BtH_WorkaroundMustAzurnBeMaster(address) != 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "More than one device connected: Disabling RS in connexion response");
        return 0;
    }
    // Otherwise the peer may ask for the switch, provided the local controller has the feature
    // itself.
    return BtH_HasLMPFeature(BtHHost.localFeatures, kRoleSwitchFeature) != 0 ? 1 : 0;
}

} // namespace

extern "C" {

void BtH_LP_ConnectReq(const uint8_t *address)
{
    // A null address or an existing ACL link ends the request before anything is reserved.
    if (address == nullptr || BtH_CheckConn(address) != 0)
        return;
    // 13 bytes: address 6, packet types 2, page scan repetition mode 1, page scan mode 1, clock
    // offset 2, role switch 1. The buffer is taken before the record, so running out of buffers
    // leaves no record to undo.
    BLM_BUF *buf = BtK_Buf_AllocEx(13, BTH_CMD_HEADER);
    if (buf == nullptr)
        return;
    const uint16_t index = BtH_Alloc_Conn(address, BTH_LINK_ACL);
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "idx != MAX_UINT16")) {
        // The buffer has not been handed over yet, so it must be given back here.
        BtK_Buf_FreeEx(buf);
        return;
    }
    const uint8_t allow = allow_role_switch(address);
    // Set before the command goes out, so that BtH_IsNewConnAllowed already answers 0 while this
    // connection is being made.
    BtH_SetBusyState(BTH_BUSY_CONNECTING);
    uint8_t *p = buf->b_datap;
    memcpy(p, address, 6);
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    c.linkType = BTH_LINK_ACL;
    c.direction = BTH_DIR_LOCAL;
    put16(p + 6, c.aclPktTypes);
    BtH_Unlock();
    // A device seen by an inquiry is paged with its own scan mode and clock offset, which shortens
    // the search; for others the start-up defaults are used.
    if (const BtH_ScanInfo *s = BtH_Find_In_Scan_Info(address)) {
        p[8] = s->pageScanRepMode;
        p[9] = 0;
        // Bit 15 tells the controller that the offset is usable: 0x1234 is sent as 0x9234. The
        // other branch sends 0, with that bit clear.
        put16(p + 10, static_cast<uint16_t>(s->clockOffset | kClockOffsetValid));
    } else {
        p[8] = BtHStartUp.pageScanRepetitionMode;
        p[9] = BtHStartUp.pageScanMode;
        put16(p + 10, 0);
    }
    p[12] = allow;
    buf->b_datalen = 13;
    BtH_Tx_CmdBREDR(BTH_OC_CREATE_CONNECTION, buf);
}

uint32_t BtH_IsNewConnAllowed(void)
{
    return BtH_GetBusyState() == BTH_BUSY_IDLE ? 1 : 0;
}

uint32_t BtH_WorkaroundMustAzurnBeMaster(const uint8_t *address)
{
    // Addresses are held lowest byte first: bytes 0 to 2 are the LAP, byte 3 is the UAP, bytes 4
    // and 5 are the NAP.
    if (address == nullptr || BtHHost.manufacturer != BTH_MANUFACTURER_MARVELL || address[3] != 0)
        return 0;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Device with UAP equal to 0 detected");
    return 1;
}

uint32_t BtH_IsRoleSwitchNeeded(void)
{
    return BtH_GetNbAclLink() >= 2 && BtH_GetNbSlaveConn() >= 1 && auto_role_switch_on() ? 1 : 0;
}

uint32_t BtH_CheckConn(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    BtH_Lock();
    // The pointer is reduced to yes or no under the lock, so no reference to the record outlives
    // it.
    const bool found = BtH_Find_Link(address, BTH_LINK_ACL) != nullptr;
    BtH_Unlock();
    return found ? 1 : 0;
}

uint32_t BtH_IsPendingConnEx(const uint8_t *address, uint32_t ctrlType)
{
    BtH_Lock();
    const uint16_t i = BtH_Find_Link_IdxEx(address, BTH_LINK_ACL, ctrlType);
    // The index is tested first, because BTH_INVALID_IDX must not reach the table.
    const bool pending = i != BTH_INVALID_IDX && BtHConn[i].ConnHnd == BTH_CONN_PENDING;
    BtH_Unlock();
    return pending ? 1 : 0;
}

uint32_t BtH_IsPendingConn(const uint8_t *address)
{
    return BtH_IsPendingConnEx(address, BTH_CTRLR_TYPE_BREDR);
}

uint32_t BtH_IsRemoteMaster(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // The record keeps the local side's role: 1 means that this side is slave, hence the remote
    // one master.
    const bool slave = c != nullptr && c->role == 1;
    BtH_Unlock();
    return slave ? 1 : 0;
}

uint32_t BtH_IsPairingAlreadyInProgress(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // A running pairing timer is the sign of a pairing on the link.
    const bool pairing = c != nullptr && c->pairingTimer != SUP_TIMER_INVALID;
    BtH_Unlock();
    return pairing ? 1 : 0;
}

uint32_t BtH_Is21PairingInProgress(void)
{
    // The addresses are gathered under the lock and the pairing modes asked after its release, so
    // BtH_GetPairingMode runs without it. One entry per record is enough, as each record adds at
    // most one.
    uint8_t pairing[BTH_MAX_CONN][6];
    size_t n = 0;
    BtH_Lock();
    for (const BtHConnRec &c : BtHConn)
        if (in_use(c) && c.type == BTH_CTRLR_TYPE_BREDR && c.pairingTimer != SUP_TIMER_INVALID)
            memcpy(pairing[n++], c.bdAddr, 6);
    BtH_Unlock();
    for (size_t k = 0; k < n; ++k)
        if (BtH_GetPairingMode(pairing[k]) != BTH_PAIRING_NONE)
            return 1;
    return 0;
}

uint32_t BtH_NoConn(void)
{
    BtH_Lock();
    bool none = true;
    // Records of each link and controller type count, LE and audio included.
    for (const BtHConnRec &c : BtHConn)
        none = none && !in_use(c);
    BtH_Unlock();
    return none ? 1 : 0;
}

const uint8_t *BtH_GetBdaddr(uint16_t index)
{
    // The result points into the table and no lock is taken: the memory stays the table's, and its
    // content follows the record when that is reused.
    return index < BTH_MAX_CONN && in_use(BtHConn[index]) ? BtHConn[index].bdAddr : nullptr;
}

uint16_t *BtH_GetLmpRemoteVersion(uint16_t *out, const uint8_t *address)
{
    // Filled before the null test, so the caller finds defined values in all three entries on each
    // path.
    out[0] = out[1] = out[2] = 0xFFFF;
    if (address == nullptr)
        return out;
    BtH_Lock();
    if (const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL)) {
        out[0] = c->remoteLmpVersion;
        out[1] = c->remoteSubversion;
        out[2] = c->remoteManufacturer;
    }
    BtH_Unlock();
    return out;
}

uint32_t BtH_GetRemSuppfeatures(const uint8_t *address, uint8_t *out)
{
    if (address == nullptr || out == nullptr)
        return 0;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c != nullptr) {
        // out needs room for 10 bytes; out[1] is left untouched.
        out[0] = c->featuresPage;
        memcpy(out + 2, c->remoteFeatures, sizeof c->remoteFeatures);
    }
    BtH_Unlock();
    return c != nullptr ? 1 : 0;
}

uint32_t BtH_GetLinkkeyinfos(const uint8_t *address, uint8_t *out)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL") || out == nullptr)
        return 0;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // The search among released records does not stop at a hit: if several hold the address, the
    // one with the highest index supplies the key.
    if (c == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "BtH_GetLinkkeyinfos over obsolete link!");
        // A record of that address that is not in use any more still holds the last key.
        for (const BtHConnRec &r : BtHConn)
            if (!in_use(r) && memcmp(r.bdAddr, address, 6) == 0)
                c = &r;
    }
    // The copy stays inside the lock, since the record found may be a released one that a new
    // connection could take over.
    if (c != nullptr) {
        memcpy(out, c->linkKey, sizeof c->linkKey);
        out[16] = c->notifiedKeyType;
    }
    BtH_Unlock();
    return c != nullptr ? 1 : 0;
}

void BtH_SetScoConnInProg(const uint8_t *address)
{
    BtH_SetAclField<uint8_t>(address, &BtHConnRec::scoInProgress, 1);
}

void BtH_SeteSCOForbidden(const uint8_t *address, uint8_t value)
{
    BtH_SetAclField(address, &BtHConnRec::escoForbidden, value);
}

void BtH_SetScoAirCodingFormat(const uint8_t *address, uint8_t format)
{
    BtH_SetAclField(address, &BtHConnRec::airCoding, format);
}

uint16_t BtH_ForceDisconnect(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return BTH_INVALID_IDX;
    // The clean-up takes the locks itself: each look-up is released before it.
    BtH_Lock();
    // Audio goes before the ACL link that carries it. SCO is looked for first, eSCO only when
    // there is none, so one audio record is dropped per call.
    uint16_t audio = BtH_Find_Link_Idx(address, BTH_LINK_SCO);
    if (audio == BTH_INVALID_IDX)
        audio = BtH_Find_Link_Idx(address, BTH_LINK_ESCO);
    BtH_Unlock();
    if (audio != BTH_INVALID_IDX)
        BtH_ForceDisconnectionComplete(audio);
    BtH_Lock();
    // Looked up only now, after the audio clean-up has had its chance to change the table.
    const uint16_t acl = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    BtH_Unlock();
    if (acl == BTH_INVALID_IDX)
        return BTH_INVALID_IDX;
    BtH_ForceDisconnectionComplete(acl);
    return 0;
}

void BtH_GetLocalBluetoothAddr(uint8_t *out)
{
    if (out != nullptr)
        memcpy(out, BtHHost.localAddress, sizeof BtHHost.localAddress);
}

uint32_t BtH_GetLocalSuppfeatures(uint8_t *out)
{
    if (out == nullptr)
        return 0;
    // out[0] is derived from feature bit 63; out[1] is not written, so the caller must not rely on
    // it.
    out[0] = BtH_HasLMPFeature(BtHHost.localFeatures, kExtendedFeatures) != 0 ? 1 : 0;
    memcpy(out + 2, BtHHost.localFeatures, sizeof BtHHost.localFeatures);
    return 1;
}

uint32_t BtH_HasLMPFeature(const uint8_t *features, uint32_t bit)
{
    // Bit 5 is read as byte 0 shifted right by 5, bit 63 as byte 7 shifted by 7. Null features or
    // a bit from 64 up give 0 without touching memory.
    return features != nullptr && bit < 64 && (features[bit / 8] >> (bit % 8) & 1) != 0 ? 1 : 0;
}

void BtH_WriteSCOFlowControl(uint8_t enable)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_SCO_FLOW_CONTROL_ENABLE, &enable, 1);
}

void BtH_readSCOFlowControl(void)
{
    BtH_Tx_CmdParams(BTH_OC_READ_SCO_FLOW_CONTROL_ENABLE, nullptr, 0);
}

void BtH_WriteLESupport(uint8_t leSupported, uint8_t simultaneous)
{
    const uint8_t params[2] = {leSupported, simultaneous};
    BtH_Tx_CmdParams(BTH_OC_WRITE_LE_HOST_SUPPORT, params, sizeof params);
}

void BtH_WriteLoopbackMode(uint8_t mode)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_LOOPBACK_MODE, &mode, 1);
}

void BtH_ReadSecureConnectionsHostSupport(void)
{
    BtH_Tx_CmdParams(BTH_OC_READ_SECURE_CONNECTIONS_HOST_SUPPORT, nullptr, 0);
}

void BtH_WriteSecureConnectionsHostSupport(uint8_t value)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_SECURE_CONNECTIONS_HOST_SUPPORT, &value, 1);
}

void BtH_ReadAuthenticatedPayloadTimeout(uint16_t handle)
{
    uint8_t p[2];
    put16(p, handle);
    BtH_Tx_CmdParams(BTH_OC_READ_AUTHENTICATED_PAYLOAD_TIMEOUT, p, sizeof p);
}

void BtH_WriteAuthenticatedPayloadTimeout(uint16_t handle, uint16_t timeout)
{
    uint8_t p[4];
    put16(p, handle);
    // The timeout is sent unchanged, in the controller's units of 10 ms: 3000 stands for 30
    // seconds.
    put16(p + 2, timeout);
    BtH_Tx_CmdParams(BTH_OC_WRITE_AUTHENTICATED_PAYLOAD_TIMEOUT, p, sizeof p);
}

void BtH_ReadLocalExtendedFeatures(uint8_t page)
{
    BtH_Tx_CmdParams(BTH_OC_READ_LOCAL_EXTENDED_FEATURES, &page, 1);
}

void BtH_UpdateLocalSupFeatures(uint32_t message, uint32_t)
{
    // Other timer messages are ignored, so stopping or changing the timer sends nothing.
    if (message == SUP_MSG_TIMER_ONESHOT)
        BtH_Tx_CmdParams(BTH_OC_READ_LOCAL_SUPPORTED_FEATURES, nullptr, 0);
}
}
