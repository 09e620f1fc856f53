// The LE host's bench: the stack over the fake controller with the LE host initialised as the
// user manager's start does it, the object store under a board root of its own, and what the
// LE host's modules received and what it sent to the controller.
#pragma once

#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_L2CAP_Signaling.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_msgs.h"
#include "bt_att.h"
#include "bt_att_bearer.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_l2cap.h"
#include "bt_l2cap_service.h"
#include "eventually.h"
#include "fake_controller.h"
#include "gatt_client_security_record.h"
#include "k7_locked.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "vantordb/object_store.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace le_bench
{

using azurn_testing::Bytes;
using Posts = std::vector<std::pair<uint32_t, uint32_t>>;

// The relay's manufacturer data in the tests: company, vendor and product ids, link state 1.
inline const uint8_t kRelayManufacturer[8] = {0x34, 0x12, 0x78, 0x56, 0x02, 0x09, 0x01, 0x00};

// The relay's advertising sequence, connectable: every step must succeed.
inline void relay_advertising()
{
    if (BLE_GAP_IsAdvertising() == 1)
        BLE_GAP_StopAdvertising();
    BLE_GAP_ADV_OBJECT adv;
    ASSERT_EQ(BLE_GAP_AdvObjectInit(&adv, 0), 0u);
    ASSERT_EQ(BLE_GAP_AdvObjectAddFlags(&adv, 6), 0u);
    ASSERT_EQ(BLE_GAP_AdvObjectAddManufacturerSpecificData(&adv, kRelayManufacturer, 8), 0u);
    ASSERT_EQ(BLE_GAP_AdvObjectAddLocalName(&adv, 15), 0u);
    ASSERT_EQ(BLE_GAP_ConfigureAdvertising(0, 32, 256, 7, 0, &adv, nullptr, nullptr), 0u);
    ASSERT_EQ(BLE_GAP_StartManualAdvertising(), 0u);
}

// An LE credit-based channel's upper-layer settings and mode: nobody listens, 512 bytes in by
// 23-byte K-frames.
inline constexpr BtL_ULsettings kChannelSettings = {
    nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFF, 4000, 512, 23, 0, 0, 20, 0};
inline constexpr BtL_ERTRsettings kChannelMode = {BTL_MODE_LECBFC, 1, 0, 0, 0, 0, 0, 23, 512, 0,
                                                  nullptr};

inline BLE_GAP_ADDRESS public_address(uint8_t last)
{
    return BLE_GAP_ADDRESS{{last, 0x22, 0x33, 0x44, 0x55, 0x66}, 0};
}

class LeBench : public ::testing::Test
{
  protected:
    // What reaches the LE host's modules is recorded before they handle it.
    azurn_testing::LeModulesRecorded leModules_;

  protected:
    void SetUp() override
    {
        fake_.script(0x200D, azurn_testing::Script::command_status(0));
        // The controller takes LE Set Advertise Enable without completing it, so that a test
        // drives the advertising state machine's completions itself.
        fake_.script(kSetAdvertiseEnable, azurn_testing::Script::command_status(0));
        ASSERT_TRUE(azurn_testing::start_le_users(fake_));
        // The GATT client only records the Security Manager's outcomes.
        gattClient_.emplace();
        azurn_testing::clear_layer_calls();
        azurn_testing::clear_le_module_messages();
        clear_advertise_enables();
    }
    void TearDown() override
    {
        BtHHost.mainState = BTH_MAINST_IDLE;
        gattClient_.reset();
    }

    // The LE Set Advertise Enable values the controller got since the last clear, in order,
    // once every command sent before the call reached it.
    std::vector<uint8_t> advertise_enables() const
    {
        EXPECT_TRUE(azurn_testing::commands_delivered(fake_));
        std::vector<uint8_t> out;
        const auto all = sent(kSetAdvertiseEnable);
        for (size_t i = enables_cleared_; i < all.size(); ++i)
            out.push_back(all[i].empty() ? 0xFF : all[i][0]);
        return out;
    }
    void clear_advertise_enables()
    {
        EXPECT_TRUE(azurn_testing::commands_delivered(fake_));
        enables_cleared_ = sent(kSetAdvertiseEnable).size();
    }
    // The parameters of every command of the opcode the controller got, oldest first.
    std::vector<Bytes> sent(uint16_t opcode) const
    {
        std::vector<Bytes> out;
        for (const auto &c : fake_.commands(opcode))
            out.push_back(c.params);
        return out;
    }
    // The parameters of the last command of the opcode, once it arrived.
    Bytes last(uint16_t opcode) const
    {
        EXPECT_TRUE(fake_.wait_command(opcode, std::chrono::seconds(10))) << std::hex << opcode;
        const auto all = sent(opcode);
        return all.empty() ? Bytes{} : all.back();
    }
    // A field of LE GAP's context, read under its lock as the stack's threads change it.
    template <typename F> static auto gap(F field)
    {
        AzurnLocked held(BleGapContext.lock);
        return field(static_cast<const BLE_GAP_CONTEXT &>(BleGapContext));
    }
    static Posts posts() { return azurn_testing::le_module_messages(); }
    // The posts once n arrived.
    static Posts posts_when(size_t n)
    {
        Posts out;
        testing_board::eventually([&] {
            out = posts();
            return out.size() >= n;
        });
        return out;
    }
    // The posts once the one given is among them.
    static Posts posts_until(const std::pair<uint32_t, uint32_t> &post)
    {
        Posts out;
        // Some posts follow a timer of a second or more: the bound is a loaded machine's.
        testing_board::eventually(
            [&] {
                out = posts();
                return std::find(out.begin(), out.end(), post) != out.end();
            },
            30000);
        return out;
    }
    // The HCI link entry of an LE link, known to L2CAP: its connection index.
    static uint16_t hci_link(const BLE_GAP_ADDRESS &peer, uint16_t handle, uint8_t central)
    {
        const uint16_t index =
            BtH_Alloc_LE_Conn(&peer, handle, central != 0 ? 0 : 1, 24, 0, 400, 0);
        BtL_Update_Conn(&BtHConn[index]);
        return index;
    }
    // An LE link gone as its disconnection removes it: L2CAP's record first (the sender reaches
    // the HCI entry through it), then the HCI entry.
    static void drop_link(uint16_t index)
    {
        BtL_Remove_Conn(BtHConn[index].bdAddr, BTH_CTRLR_TYPE_LE);
        azurn_testing::k7_locked([index] { BtH_Remove_Conn(index); });
    }
    // An LE link as HCI reports it to LE GAP: the HCI link entry, then the connection complete.
    static uint16_t connect(const BLE_GAP_ADDRESS &peer, uint16_t handle, uint8_t central = 0,
                            uint8_t status = 0)
    {
        const uint16_t index = hci_link(peer, handle, central);
        BLE_GAP_ConnectCb(status, peer, index, handle, central, 24, 0, 400);
        return index;
    }
    void advertising_enabled() { BleGapContext.advState = BLE_GAP_ADV_ENABLED; }

    static constexpr uint16_t kSetAdvertiseEnable = 0x200A;
    azurn_testing::FakeController fake_;
    std::optional<azurn_testing::RecordedGattClientSecurity> gattClient_;
    size_t enables_cleared_ = 0;
};

} // namespace le_bench
