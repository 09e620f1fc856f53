#include "bt_hci_sniff.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_acl_field.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_opcodes.h"
#include "ozl/sup_timer.h"

#include <algorithm>
#include <string.h>

namespace
{

constexpr uint8_t kModeSniff = 2;

bool established(const BtHConnRec &c)
{
    return c.ConnHnd < BTH_CONN_DISC;
}

// The policy a change starts from: the written one, or the allowed one before any was written.
uint16_t base_policy(const BtHConnRec &c)
{
    return c.policyWritten == BTH_POLICY_NONE_WRITTEN ? c.policyAllowed : c.policyWritten;
}

// One idle timer per link: any running one of the link goes first.
void restart(uint16_t index)
{
    sup_clear_timers_by_callback(BtH_Call_XtndTimer_CBack, index);
    if (sup_set_timer(BtH_Call_XtndTimer_CBack, BtHSniffParams.idleMs, index, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

BtH_TxResult send_policy(uint16_t handle, uint16_t policy)
{
    const uint16_t written = static_cast<uint16_t>(policy & ~(BTH_POLICY_HOLD | BTH_POLICY_PARK));
    const uint8_t params[4] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                               static_cast<uint8_t>(written), static_cast<uint8_t>(written >> 8)};
    return BtH_Tx_CmdParams(BTH_OC_WRITE_LINK_POLICY_SETTINGS, params, sizeof params);
}

// A new written policy of a BR/EDR link from its base, under BtH_Lock; sent after it unless
// the link is still being set up (then its completion writes it). The idle timer restarts.
void change_policy(uint16_t index, uint16_t set, uint16_t clear,
                   bool (*allowed)(const BtHConnRec &))
{
    if (index >= BTH_MAX_CONN)
        return;
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    if (c.type != BTH_CTRLR_TYPE_BREDR || (allowed != nullptr && !allowed(c))) {
        BtH_Unlock();
        return;
    }
    c.policyWritten = static_cast<uint16_t>((base_policy(c) | set) & ~clear);
    const uint16_t policy = c.policyWritten;
    const uint16_t handle = c.ConnHnd;
    const bool send = established(c);
    if (!send && clear == BTH_POLICY_ROLE_SWITCH)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Cnx pending: RS policy -> Cnx Complete");
    BtH_Unlock();
    if (!send || send_policy(handle, policy) == BTH_TX_DROPPED)
        return;
    BtH_Lock();
    if (BtHConn[index].ConnHnd == handle && BtHConn[index].sniffManagement != 0)
        restart(index);
    BtH_Unlock();
}

bool active(const BtHConnRec &c)
{
    return c.mode == 0;
}

bool local_master(const BtHConnRec &c)
{
    return c.role == 0;
}

bool has_audio_link(const uint8_t *address)
{
    return BtH_Find_Link(address, BTH_LINK_SCO) != nullptr ||
           BtH_Find_Link(address, BTH_LINK_ESCO) != nullptr;
}

} // namespace

extern "C" {

BtH_SniffParams BtHSniffParams;

void BtH_WriteLinkPolicy(uint16_t handle, uint16_t policy)
{
    send_policy(handle, policy);
}

void BtH_LC_ChangeLinkPolicy(const uint8_t *address, uint16_t policy)
{
    if (!AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        return;
    BtH_Lock();
    const uint16_t index = BtH_GetConnIdxFromConn(BtH_Find_Link(address, BTH_LINK_ACL));
    const uint16_t handle = index < BTH_MAX_CONN ? BtHConn[index].ConnHnd : BTH_CONN_FREE;
    BtH_Unlock();
    if (index >= BTH_MAX_CONN || send_policy(handle, policy) == BTH_TX_DROPPED)
        return;
    BtH_Lock();
    const BtHConnRec &c = BtHConn[index];
    if (c.ConnHnd == handle && c.sniffManagement != 0)
        restart(index);
    BtH_Unlock();
}

void BtH_EnableSniffModeInLinkPolicy(uint16_t index)
{
    change_policy(index, BTH_POLICY_SNIFF, 0, nullptr);
}

void BtH_DisableSniffModeInLinkPolicy(uint16_t index)
{
    change_policy(index, 0, BTH_POLICY_SNIFF, active);
}

void BtH_EnableRoleSwitchInLinkPolicy(uint16_t index)
{
    change_policy(index, BTH_POLICY_ROLE_SWITCH, 0, nullptr);
}

void BtH_DisableRoleSwitchInLinkPolicy(uint16_t index)
{
    change_policy(index, 0, BTH_POLICY_ROLE_SWITCH, local_master);
}

void BtH_Set_SniffMngtParameters(uint16_t attempt, uint16_t maxInterval, uint16_t timeout,
                                 uint16_t idleMs)
{
    if (maxInterval == 0xFFFF)
        return;
    BtH_Lock();
    BtHSniffParams.attempt = attempt;
    BtHSniffParams.maxInterval = maxInterval;
    BtHSniffParams.timeout = timeout;
    BtHSniffParams.idleMs = idleMs;
    BtHSniffParams.minInterval =
        static_cast<uint16_t>(std::min<uint32_t>(2u * (attempt + timeout), maxInterval));
    BtH_Unlock();
}

void BtH_ActivateSniffModeMngtEx(const uint8_t *address, uint8_t active)
{
    if (AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        BtH_SetAclField(address, &BtHConnRec::sniffManagement, active);
}

void BtH_ActivateSniffModeMngt(const uint8_t *address)
{
    BtH_ActivateSniffModeMngtEx(address, 1);
}

void BtH_SetSniffAuthorized(const uint8_t *address, uint8_t authorised)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BtH_SetSniffAuthorized : %d", authorised);
    if (AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        BtH_SetAclField(address, &BtHConnRec::sniffAuthorised, authorised);
}

void BtH_SniffIdleTraffic(uint16_t index)
{
    if (index < BTH_MAX_CONN && BtHConn[index].sniffManagement != 0 &&
        BtHConn[index].sniffAuthorised != 0)
        restart(index);
}

void BtH_StopSniffIdleTimer(uint16_t index)
{
    sup_clear_timers_by_callback(BtH_Call_XtndTimer_CBack, index);
}

void BtH_Call_XtndTimer_CBack(uint32_t, uint32_t index)
{
    BtH_XtndTimer_CBack(static_cast<uint16_t>(index));
}

void BtH_XtndTimer_CBack(uint16_t index)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", __func__);
    if (index >= BTH_MAX_CONN)
        return;
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    if (!established(c) || c.type != BTH_CTRLR_TYPE_BREDR || c.sniffAuthorised == 0) {
        BtH_Unlock();
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "authorized and activated");
    if (c.mode == kModeSniff || has_audio_link(c.bdAddr)) {
        BtH_Unlock();
        return;
    }
    c.policyWritten = static_cast<uint16_t>(base_policy(c) | (c.policyAllowed & BTH_POLICY_SNIFF));
    const uint16_t policy = c.policyWritten;
    uint8_t address[6];
    memcpy(address, c.bdAddr, sizeof address);
    BtH_Unlock();
    BtH_LC_ChangeLinkPolicy(address, policy);
    BtH_Set_ConnMode(nullptr, address, kModeSniff, 0xFFFF);
}
}
