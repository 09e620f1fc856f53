// The Security Manager's pairing bench: the stack over the fake controller with the LE host
// started, one LE link of user 40 to the scripted SMP peer, the local address chosen, and what
// reached the LE host's modules and what the Security Manager stored.
#pragma once

#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_SM.h"
#include "BLE_SM_Engine.h"
#include "BLE_User.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_l2cap.h"
#include "eventually.h"
#include "fake_controller.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "smp_peer.h"
#include "vantordb/object_store.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace sm_bench
{

using azurn_testing::Bytes;
using azurn_testing::SmpPeer;
using Posts = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint16_t kHandle = 0x0041;
constexpr uint16_t kUser = 40;
inline const BLE_GAP_ADDRESS kLocal{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0};
inline const BLE_GAP_ADDRESS kPeer{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, 0};

class SmBench : public ::testing::Test
{
  protected:
    // What reaches the LE host's modules is recorded before they handle it.
    azurn_testing::LeModulesRecorded leModules_;

  protected:
    void SetUp() override
    {
        ASSERT_TRUE(azurn_testing::start_le_users(fake_));
        azurn_testing::controller_buffers(0, 8);
        azurn_testing::set_local_le_address(kLocal);
        azurn_testing::clear_layer_calls();
        azurn_testing::clear_le_module_messages();
    }
    void TearDown() override { BtHHost.mainState = BTH_MAINST_IDLE; }

    // The link of user 40, the local side central or peripheral; the peer plays the other.
    SmpPeer link(uint8_t central)
    {
        if (central != 0)
            BleGapContext.connState = BLE_GAP_CONN_CREATED;
        else
            BleGapContext.advState = BLE_GAP_ADV_ENABLED;
        const uint16_t index =
            BtH_Alloc_LE_Conn(&kPeer, kHandle, central != 0 ? 0 : 1, 24, 0, 400, 0);
        BtL_Update_Conn(&BtHConn[index]);
        BLE_GAP_ConnectCb(0, kPeer, index, kHandle, central, 24, 0, 400);
        index_ = index;
        const auto air = [](const BLE_GAP_ADDRESS &a) { return Bytes(a.addr, a.addr + 6); };
        return SmpPeer(fake_, kHandle, central == 0, {air(kPeer), 0}, {air(kLocal), 0});
    }
    static BLE_SM_SLOT &slot() { return BleSmSlots[0]; }
    static uint32_t state()
    {
        sup_mutex_lock(&slot().mutex);
        const uint32_t s = slot().state;
        sup_mutex_unlock(&slot().mutex);
        return s;
    }
    static bool reaches(uint32_t s)
    {
        return testing_board::eventually([&] { return state() == s; });
    }
    static BLE_SM_PAIRING_INFO stored()
    {
        BLE_SM_PAIRING_INFO info{};
        BLE_User_GetSMInfo(kUser, &info);
        return info;
    }
    // A bond as the LE user layer keeps it, also in the link's slot.
    static void bond(const BLE_SM_PAIRING_INFO &record)
    {
        ASSERT_EQ(BLE_User_UpdatePairing(kUser, &record), 1u);
        sup_mutex_lock(&slot().mutex);
        slot().pairing = record;
        sup_mutex_unlock(&slot().mutex);
    }
    // Waits for a post of the message to user 40.
    static bool posted(uint32_t message)
    {
        return testing_board::eventually([&] {
            for (const auto &p : azurn_testing::le_module_messages())
                if (p.first == message && p.second == kUser)
                    return true;
            return false;
        });
    }
    std::vector<Bytes> sent(uint16_t opcode) const
    {
        std::vector<Bytes> out;
        for (const auto &c : fake_.commands(opcode))
            out.push_back(c.params);
        return out;
    }

    azurn_testing::FakeController fake_;
    uint16_t index_ = 0;
};

} // namespace sm_bench
