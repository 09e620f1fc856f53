// The security tests' bench: an established ACL link of peer 1 (handle 0x0021) on a running
// host whose controller has features, the user manager's and L2CAP's answers at their defaults.
#pragma once

#include "azurn_msgs.h"
#include "bt_hci_init.h"
#include "bt_hci_security.h"
#include "fake_pairing.h"
#include "hci_bench.h"

#include <algorithm>
#include <string>
#include <vector>

namespace hci_bench
{

class SecurityBench : public HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        azurn_testing::reset_pairing_answers();
        memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
        BtHHost.localFeatures[0] = 0xFF;
        BtHStartUp.simplePairingWanted = 0;
        BtHStartUp.degradedSecurityAllowed = 1;
        BtHStartUp.simplePairingDebug = 0;
        acl_ = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    }
    void TearDown() override
    {
        memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
        BtHStartUp.simplePairingWanted = 0;
        BtHStartUp.degradedSecurityAllowed = 0;
        BtHStartUp.simplePairingDebug = 0;
        azurn_testing::reset_pairing_answers();
        HciEventBench::TearDown();
    }
    // Both sides pair the Simple way: the mode on, the controller's and the peer's feature.
    static void simple_pairing_pair()
    {
        BtHHost.localFeatures[6] |= 0x08;
        BtHStartUp.simplePairingWanted = 1;
        azurn_testing::peer_lmp_features |= 1ull << 51;
    }
    // The local IO capability and the highest and lowest levels L2CAP's services require.
    static void answers(uint8_t local, uint8_t maxService = 0, uint8_t minService = 0)
    {
        azurn_testing::PairingAnswers a;
        a.localIoCapability = local;
        a.maxServiceLevel = maxService;
        a.minServiceLevel = minService;
        azurn_testing::set_pairing_answers(a);
    }
    // The messages posted to the user management, in order.
    static std::vector<uint32_t> posted()
    {
        std::vector<uint32_t> out;
        for (const auto &[message, param] : azurn_testing::hci_notifications())
            out.push_back(message);
        return out;
    }
    static size_t calls_of(const std::string &call)
    {
        const auto calls = azurn_testing::layer_calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // A command packet as queued: type, opcode, length, parameters.
    static Bytes command(uint16_t opcode, const Bytes &params)
    {
        Bytes b = {0x01, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                   static_cast<uint8_t>(params.size())};
        b.insert(b.end(), params.begin(), params.end());
        return b;
    }
    static Bytes with_peer(const Bytes &tail)
    {
        Bytes b = peer_bytes(1);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
    // Every log line of the tags the pairing code writes under.
    static std::vector<std::string> all_lines()
    {
        std::vector<std::string> out;
        for (const char *tag : {"BT_HCI", "rt_post", "BT_LOG", "BT_TIMER"}) {
            const auto lines = azurn_testing::log_lines(tag);
            out.insert(out.end(), lines.begin(), lines.end());
        }
        return out;
    }
    BtHConnRec &acl() { return BtHConn[acl_]; }
    uint16_t acl_ = BTH_INVALID_IDX;
};

} // namespace hci_bench
