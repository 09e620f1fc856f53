// The relay's Disconnect of the phone, answered by the radio as a controller answers it.
#include "link_end.h"

#include "BLE_GAP_Context.h"
#include "BLE_User.h"
#include "azurn_locked.h"
#include "bt_hci_cmd.h"
#include "eventually.h"
#include "h4_frames.h"
#include "le_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::HciRecord;

// The events below carry this handle low byte first, as 0x40, 0x00.
constexpr uint16_t kPhone = 0x0040;
constexpr uint16_t kUser = 40;
constexpr uint8_t kPhoneAddress[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x76};

// What the controller answered the n-th Disconnect it received with: its Command Status and
// Disconnection Complete, in order.
std::vector<Bytes> answers_to_disconnect(const azurn_testing::FakeController &fake, size_t n)
{
    // An event belongs to the latest Disconnect recorded before it: seen counts those commands, so
    // only events between the n-th and the next one are kept. Byte 0 is the H4 packet type and
    // byte 1 the event code; a Command Status is 7 bytes long with its opcode last, 0x0406 as
    // 0x06, 0x04, so the status of another command is passed over.
    std::vector<Bytes> events;
    size_t seen = 0;
    for (const HciRecord &r : fake.records()) {
        const Bytes &b = r.bytes;
        if (r.kind == HciRecord::Kind::Command && r.opcode == 0x0406)
            ++seen;
        else if (seen == n && r.kind == HciRecord::Kind::Event && b.size() >= 3 &&
                 (b[1] == 0x05 || (b[1] == 0x0F && b.size() == 7 && b[5] == 0x06 && b[6] == 0x04)))
            events.push_back(b);
    }
    return events;
}

TEST(LinkEnd, TheRelaysDisconnectEndsThePhonesLink)
{
    azurn_testing::FakeController fake;
    ASSERT_TRUE(azurn_testing::start_le_users(fake));
    // Set up before the link exists, so that the Disconnect below finds its answer ready.
    sim_h4::answer_disconnect(fake, kPhone);
    {
        // The block gives the lock back before the central connects.
        AzurnLocked held(BleGapContext.lock);
        BleGapContext.advState = BLE_GAP_ADV_ENABLED;
    }
    azurn_testing::ScriptedLeCentral(fake, kPhone, kPhoneAddress).connect();
    ASSERT_TRUE(testing_board::eventually([] { return BLE_User_IsConnected(kUser) != 0; }));

    ASSERT_EQ(BLE_User_Disconnect(kUser), 1u);
    // The answers come in on their own time, so the test waits for both before it compares them in
    // order.
    ASSERT_TRUE(
        testing_board::eventually([&] { return answers_to_disconnect(fake, 1).size() >= 2; }));
    // Status 0 for the command first, then the end of handle 0x0040 with reason 0x16, terminated
    // by the local host.
    EXPECT_EQ(answers_to_disconnect(fake, 1),
              (std::vector<Bytes>{azurn_testing::h4_event(0x0F, {0x00, 0x01, 0x06, 0x04}),
                                  azurn_testing::h4_event(0x05, {0x00, 0x40, 0x00, 0x16})}));
    EXPECT_TRUE(testing_board::eventually([] { return BLE_User_IsConnected(kUser) == 0; }));

    // The link is gone: its handle, and any other, is no connection.
    for (const uint16_t handle : {kPhone, uint16_t{0x0041}}) {
        SCOPED_TRACE(handle);
        // Only the handle's low byte is taken; the high byte can stay 0x00 because both handles
        // are below 0x0100.
        const uint8_t params[3] = {static_cast<uint8_t>(handle), 0x00, 0x13};
        // Counted before the command goes out, so n is the place of this Disconnect: with one sent
        // before, the first pass waits for the answers to number 2.
        const size_t n = fake.commands(0x0406).size() + 1;
        BtH_Tx_CmdParams(0x0406, params, sizeof params);
        ASSERT_TRUE(
            testing_board::eventually([&] { return !answers_to_disconnect(fake, n).empty(); }));
        // Status 0x02 is an unknown connection identifier, and no Disconnection Complete may
        // follow it: the list holds this one event.
        EXPECT_EQ(answers_to_disconnect(fake, n),
                  std::vector<Bytes>{azurn_testing::h4_event(0x0F, {0x02, 0x01, 0x06, 0x04})});
    }
}

} // namespace
