// Role switch and role discovery of ACL links.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_link_events.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_user_policy.h"
#include "btk_buf.h"

#include <string.h>

namespace
{

constexpr uint8_t kRoleSwitchFailed = 0x35;
constexpr uint64_t kReleaseAfterSwitchMs = 5000;

} // namespace

extern "C" {

// Without a link the call ends silently, with no callback. Otherwise cb is called at once when
// nothing is sent, or stored in the link's record when the command goes out.
void BtH_RoleSwitch(BtH_RoleSwitchCb cb, const uint8_t *address, uint32_t role)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    // Replaced up front, because the calls below use cb without testing it.
    if (cb == nullptr)
        cb = BtH_RoleSwitchDefault_Cb;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c == nullptr) {
        BtH_Unlock();
        return;
    }
    const uint32_t current = c->role;
    if (current == role) {
        BtH_Unlock();
        // Status 1, not 0: the default callback reports it as a change not allowed rather than as
        // a switch made. The lock is released first, so a callback may take it itself.
        cb(1, address, role, c);
        return;
    }
    // 7 bytes: the address and the wanted role.
    BLM_BUF *buf = BtK_Buf_AllocEx(7, BTH_CMD_HEADER);
    if (buf == nullptr) {
        BtH_Unlock();
        // Nothing was asked: the caller must not take it for a switch done.
        cb(BTH_ROLE_SWITCH_NOT_SENT, address, current, c);
        return;
    }
    // Stored under the lock and before sending, so the callback is in place when the answer comes.
    c->roleSwitchCb = cb;
    BtH_Unlock();
    memcpy(buf->b_datap, address, 6);
    buf->b_datap[6] = static_cast<uint8_t>(role);
    buf->b_datalen = 7;
    BtH_Tx_CmdBREDR(BTH_OC_SWITCH_ROLE, buf);
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    const uint16_t user = users != nullptr ? users->userFromAddress(address) : BTH_NO_USER;
    // The user's release timer is set to 5 seconds once the request is on its way.
    if (user != BTH_NO_USER)
        users->setReleaseTimer(user, kReleaseAfterSwitchMs);
}

void BtH_RoleSwitchDefault_Cb(uint32_t status, const uint8_t *address, uint32_t role, void *)
{
    if (status == 0) {
        if (role == BTH_ROLE_MASTER || role == BTH_ROLE_SLAVE)
            BtH_Notify(role == BTH_ROLE_MASTER ? MBT_ROLE_MASTER : MBT_ROLE_SLAVE, address, role);
        else
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "Unexpected role");
        return;
    }
    // Status 0x35 is told as a failed switch, each other non-zero status as a change not allowed.
    BtH_Notify(status == kRoleSwitchFailed ? MBT_ROLE_SWITCH_FAILED : MBT_ROLE_CHG_NOT_ALLOWED,
               address, role);
}

void BtH_RoleDiscovery(BtH_RoleDiscoveryCb cb, uint16_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    if (cb == nullptr)
        cb = BtH_RoleDiscoveryDefault_Cb;
    BtH_Lock();
    const uint16_t handle = BtHConn[index].ConnHnd;
    BLM_BUF *buf = BtK_Buf_AllocEx(2, BTH_CMD_HEADER);
    // Without a buffer no answer will come, so the record keeps its former callback and cb is told
    // of the failure directly, after the unlock.
    if (buf != nullptr)
        BtHConn[index].roleDiscoveryCb = cb;
    BtH_Unlock();
    if (buf == nullptr) {
        cb(0, handle, 0);
        return;
    }
    buf->b_datap[0] = static_cast<uint8_t>(handle);
    buf->b_datap[1] = static_cast<uint8_t>(handle >> 8);
    buf->b_datalen = 2;
    BtH_Tx_CmdBREDR(BTH_OC_ROLE_DISCOVERY, buf);
}

void BtH_RoleDiscoveryDefault_Cb(uint32_t success, uint16_t handle, uint8_t role)
{
    if (success == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Role Discovery Error!!");
        return;
    }
    uint8_t address[6];
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    // The address is copied while the record is locked; after the release c is only compared with
    // null.
    if (c != nullptr)
        memcpy(address, c->bdAddr, sizeof address);
    BtH_Unlock();
    if (c == nullptr)
        return;
    if (role == BTH_ROLE_MASTER || role == BTH_ROLE_SLAVE)
        BtH_Notify(role == BTH_ROLE_MASTER ? MBT_ROLE_DISC_MASTER : MBT_ROLE_DISC_SLAVE, address,
                   0);
    else
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Unexpected role");
}
}
