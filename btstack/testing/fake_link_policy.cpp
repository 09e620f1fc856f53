// Stands in for the link policy's mode queries (read from the link table), its policy bits, role
// and remote-feature requests (recorded as "<name> <index>...") until they are built; a role
// switch succeeds at once.
#include "bt_hci_conn.h"
#include "bt_hci_interface_layers.h"
#include "fake_layers.h"

#include <cstdio>
#include <string>

extern "C" {

uint16_t BtH_Check_ConnMode(const uint8_t *address)
{
    // Without an ACL link to the address the answer is 0xFFFF, which keeps a missing link apart
    // from a link in mode 0.
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    return c != nullptr ? c->mode : 0xFFFF;
}

uint8_t BtH_Read_ModeunderChange(const uint8_t *address)
{
    // Here a missing link reads the same as a link with no change pending; BtH_Check_ConnMode is
    // the call that tells them apart.
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    return c != nullptr ? c->modeChangePending : 0;
}

void BtH_EnableSniffModeInLinkPolicy(uint16_t index)
{
    azurn_testing::record_layer_call("BtH_EnableSniffModeInLinkPolicy " + std::to_string(index));
}

void BtH_DisableSniffModeInLinkPolicy(uint16_t index)
{
    azurn_testing::record_layer_call("BtH_DisableSniffModeInLinkPolicy " + std::to_string(index));
}

void BtH_EnableRoleSwitchInLinkPolicy(uint16_t index)
{
    azurn_testing::record_layer_call("BtH_EnableRoleSwitchInLinkPolicy " + std::to_string(index));
}

// The callback runs on the caller's thread before this returns, so the caller must not hold a
// non-recursive lock that the callback takes. Recording comes first, so whatever the callback
// records follows this entry. The link table is not updated with the new role.
void BtH_RoleSwitch(BtH_RoleSwitchCb cb, const uint8_t *address, uint32_t role)
{
    azurn_testing::record_layer_call("BtH_RoleSwitch " + std::to_string(role));
    if (cb != nullptr)
        cb(0, address, role, nullptr);
}

// The callback is not called; only its presence is recorded, as "BtH_RoleDiscovery cb 3" or
// "BtH_RoleDiscovery default 3" for index 3.
void BtH_RoleDiscovery(BtH_RoleDiscoveryCb cb, uint16_t index)
{
    azurn_testing::record_layer_call(std::string("BtH_RoleDiscovery ") + (cb == nullptr ? "default " : "cb ") +
                                     std::to_string(index));
}

void BtH_Read_RemoteSupportedFeatures(uint16_t index)
{
    azurn_testing::record_layer_call("BtH_Read_RemoteSupportedFeatures " + std::to_string(index));
}

void BtH_Read_RemoteExtendedFeatures(uint16_t index, uint8_t page)
{
    azurn_testing::record_layer_call("BtH_Read_RemoteExtendedFeatures " + std::to_string(index) + " " +
                                     std::to_string(page));
}
}
