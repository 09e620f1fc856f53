// LE GAP connections: peripheral links while advertising, the topology rule, connections as
// central with their cancellation, unexpected links and the link counts.
#include "le_bench.h"

#include "bt_hci_core.h"
#include "stack_log.h"

#include <functional>
#include <thread>

namespace
{

using le_bench::Bytes;
using le_bench::Posts;

class Connections : public le_bench::LeBench
{
  protected:
    // Hands GAP the end of a link directly, without an HCI event. The callback takes the status
    // first and the index second, the reverse of this helper.
    void disconnected(uint16_t index, uint8_t status = 0) { BLE_GAP_DisconnectCb(status, index); }
};

TEST_F(Connections, APeripheralLinkWhileAdvertisingMakesAUserItsSlotAndItsBearer)
{
    // Advertising has to be enabled before the link arrives; a link that comes without it is
    // dropped as unexpected.
    advertising_enabled();
    const uint16_t index = connect(le_bench::public_address(1), 0x0041);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.advState; }), BLE_GAP_ADV_DISABLED);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.peripheralLinks; }), 1);
    // Handle 40 goes with security slot 0; the slot is the handle less 40, as user 48 with slot 8
    // shows further down.
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(index), 40);
    EXPECT_EQ(BLE_User_IsConnected(40), 1u);
    EXPECT_EQ(BLE_User_OurRoleIsCentral(40), 0u);
    EXPECT_EQ(BleSmSlots[0].state, BLE_SM_STATE_CONNECTED);
    EXPECT_EQ(BleSmSlots[0].connHandle, 0x0041);
    EXPECT_EQ(BtAttBearer[index].userHandle, 40);
    // The name is not read by default: the GATT module tells at once that none will come.
    const Posts got = posts_when(4);
    // The order is part of the check: ATT reports the link before GAP does, and the device name
    // messages come last.
    EXPECT_EQ(got, (Posts{{MATT_CONNECTION_COMPLETE, 40},
                          {MBLE_CONNECTION_COMPLETE, 40},
                          {MGATT_CLIENT_START_READ_DEVICE_NAME, 40},
                          {MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 40}}));
    EXPECT_EQ(BLE_User_Delete(40), 0u) << "a connected user stays";
}

TEST_F(Connections, ATemporaryUsersDisconnectionDeletesItBeforeReportingIt)
{
    advertising_enabled();
    BLE_GAP_ADDRESS peer{{1, 2, 3, 4, 5, 0x06}, 1}; // non-resolvable private
    const uint16_t index = connect(peer, 0x0042);
    // A peer with a private address gets a temporary user, numbered from 48 here, while the public
    // peer of the test above got 40.
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(index), 48);
    // The connection's own posts end with the name's; a slow host may still be posting them.
    posts_until({MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 48});
    // From here only the disconnection's own messages are counted.
    azurn_testing::clear_le_module_messages();
    disconnected(index);
    const Posts got = posts_when(3);
    // The deletion comes before the disconnection is reported, so whoever handles the last message
    // holds a handle that no longer names an LE user.
    EXPECT_EQ(got, (Posts{{MATT_DISCONNECTION_COMPLETE, 48},
                          {MBLE_USER_DELETED, 48},
                          {MBLE_DISCONNECTION_COMPLETE, 48}}));
    EXPECT_EQ(BLE_User_IsBLE(48), 0u);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.peripheralLinks; }), 0);
    EXPECT_EQ(BleSmSlots[8].state, BLE_SM_STATE_DISCONNECTED);
}

TEST_F(Connections, TheTopologyRuleRefusesASecondRole)
{
    // The existing peripheral link is what both refusals below depend on: first a connection as
    // central, then connectable advertising that could bring a second link.
    advertising_enabled();
    connect(le_bench::public_address(1), 0x0041);
    EXPECT_EQ(BLE_GAP_Connect(le_bench::public_address(2), nullptr, 0xFFFF), 4u);
    // The refusal comes from the start, with 3, once the connectable type has been configured.
    // Type 3 cannot lead to a link, so it may run beside the one that exists.
    BLE_GAP_ConfigureAdvertising(0, 32, 256, 7, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(BLE_GAP_StartManualAdvertising(), 3u) << "connectable with a peripheral link";
    ASSERT_EQ(BLE_GAP_ConfigureAdvertising(3, 160, 256, 7, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(BLE_GAP_StartManualAdvertising(), 0u) << "non-connectable starts";
}

TEST_F(Connections, TheRelaysConnectionAsCentralAndItsAbort)
{
    // In order: scan interval and window, filter policy, connection interval minimum and maximum,
    // latency, supervision time-out, event lengths. The interval of 6 is 7.5 ms and the time-out
    // of 100 is 1 s.
    const BLE_GAP_CONN_PARAMS relay{16, 16, 0, 6, 6, 0, 100, 0, 0xFFFF};
    ASSERT_EQ(BLE_GAP_ConfigureConnection(&relay), 0u);
    advertising_enabled();
    BLE_GAP_ADDRESS remote{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0};
    ASSERT_EQ(BLE_GAP_Connect(remote, nullptr, 0xFFFF), 0u);
    EXPECT_EQ(advertise_enables(), std::vector<uint8_t>{0}) << "advertising stopped first";
    // The configured values appear low byte first around the peer: a filter policy of 0, peer type
    // 0 and the address, then own address type 1, the default.
    EXPECT_EQ(last(0x200D), (Bytes{16, 0, 16, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 1,
                                   6,  0, 6,  0, 0, 0, 100,  0,    0,    0,    0xFF, 0xFF}));
    // The state changes only when the controller has accepted the command, which happens on
    // another thread, so the test waits before it aborts.
    EXPECT_TRUE(testing_board::eventually([] {
        return gap([](const BLE_GAP_CONTEXT &g) { return g.connState; }) == BLE_GAP_CONN_CREATED;
    }));
    EXPECT_EQ(BLE_GAP_Connect(remote, nullptr, 0xFFFF), 4u) << "one pending connection";
    // The abort only sends the cancel. The pending connection ends with the connection callback,
    // handed in here with status 0x02 (unknown connection), which is how a controller reports a
    // cancelled attempt.
    ASSERT_EQ(BLE_GAP_Connect_Abort(), 0u);
    EXPECT_TRUE(fake_.wait_command(0x200E, std::chrono::seconds(10)));
    BLE_GAP_ConnectCb(0x02, remote, 0xFFFF, 0, 1, 0, 0, 0);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.connState; }), BLE_GAP_CONN_IDLE);
    // The cancellation is reported as such and not as a failed connection, with the 0xFFFF that
    // was passed to the connect call in place of a user.
    EXPECT_EQ(posts_when(1), (Posts{{MBLE_CREATE_CONNECTION_CANCEL_COMPLETE, 0xFFFF}}));
    EXPECT_EQ(BLE_GAP_Connect_Abort(), 4u) << "nothing pending";
}

TEST_F(Connections, ConnectChecksItsArguments)
{
    BLE_GAP_ADDRESS remote{{1, 2, 3, 4, 5, 6}, 0};
    const uint8_t irk[16] = {};
    // Result 1 is a bad argument, 4 a state that forbids connecting. An IRK can resolve only a
    // random address, so it contradicts a public one, and type 2 is neither public nor random.
    EXPECT_EQ(BLE_GAP_Connect(remote, irk, 40), 1u) << "an IRK with a public address";
    remote.type = 2;
    EXPECT_EQ(BLE_GAP_Connect(remote, nullptr, 40), 1u);
    // The states are forced one at a time and put back after use, so that each refusal has a
    // single cause and the last connect can succeed.
    BleGapContext.scanState = 19;
    remote.type = 0;
    EXPECT_EQ(BLE_GAP_Connect(remote, nullptr, 40), 4u) << "while scanning";
    BleGapContext.scanState = BLE_GAP_SCAN_DISABLED;
    BleGapContext.advState = BLE_GAP_ADV_ENABLING;
    EXPECT_EQ(BLE_GAP_Connect(remote, nullptr, 40), 4u) << "while advertising is enabling";
    BleGapContext.advState = BLE_GAP_ADV_DISABLED;
    // The IRK-seeking connection names the key without printing it.
    BLE_GAP_ADDRESS rpa{{1, 2, 3, 4, 5, 0x46}, 1};
    // The peer's top byte 0x46 starts with the bits 01, which makes it resolvable. The key repeats
    // the same four bytes, so a dump of even part of it would contain the pattern searched for
    // below, in either letter case.
    const uint8_t key[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4,
                             0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4};
    // With an IRK the call starts a scan for an address the key resolves, so it is the scan state
    // that moves.
    EXPECT_EQ(BLE_GAP_Connect(rpa, key, 41), 0u);
    // The controller's answer to the scan enable may already have come.
    const uint32_t seeking = gap([](const BLE_GAP_CONTEXT &g) { return g.scanState; });
    EXPECT_TRUE(seeking == BLE_GAP_SCAN_ENABLING_IRK || seeking == BLE_GAP_SCAN_ENABLED_IRK)
        << seeking;
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_BLE_GAP", "Seeking device with matching IRK"));
    EXPECT_FALSE(testing_drivers::logged_containing("BT_BLE_GAP", "a1b2c3d4"));
    EXPECT_FALSE(testing_drivers::logged_containing("BT_BLE_GAP", "A1B2C3D4"));
}

TEST_F(Connections, AnUnexpectedLinkIsDroppedAndTellsNobody)
{
    // No advertising was enabled, so nothing on our side explains this link.
    const uint16_t index = connect(le_bench::public_address(3), 0x0043);
    // HCI Disconnect with the handle low byte first and reason 0x13, remote user terminated the
    // connection.
    EXPECT_EQ(last(0x0406), (Bytes{0x43, 0x00, 0x13}));
    // The stealth state marks a disconnection that is not reported; it still counts as the one in
    // progress, so another request is refused until it ends.
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.discState; }), BLE_GAP_DISC_STEALTH);
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(index), 0xFFFF);
    EXPECT_EQ(BLE_GAP_Disconnect_Address(index, 0x13), 4u) << "one disconnection at a time";
    disconnected(index);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.peripheralLinks; }), 0);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.discState; }), BLE_GAP_DISC_IDLE);
    // Neither the arrival nor the end of the link was posted.
    EXPECT_TRUE(posts().empty());
}

TEST_F(Connections, OurDisconnectionEndsTheLinkWhateverTheControllerAnswers)
{
    using azurn_testing::FakeController;
    using azurn_testing::HciCommand;
    using azurn_testing::Script;
    // The parameters of HCI's Disconnection Complete event: status, handle low byte first, and
    // reason 0x16, connection terminated by the local host.
    const auto completion = [](uint8_t status, uint16_t handle) {
        return Bytes{status, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), 0x16};
    };
    struct Case {
        const char *name;
        std::function<void(FakeController &, uint16_t handle)> answer; // to the HCI Disconnect
        uint32_t told;                                                 // to the user's modules
        bool lost;                                                     // taken as lost at the bound
    };
    // Only a completion for the right handle settles the matter before the bound. It reports
    // success or failure by its status, but the link goes in both cases. No event, an event for
    // another handle and a refused command all wait for the bound, then report an ordinary
    // disconnection.
    const Case cases[] = {
        {"completed",
         [&](FakeController &f, uint16_t h) {
             f.command_status(0x0406, 0);
             f.inject_event(0x05, completion(0, h));
         },
         MBLE_DISCONNECTION_COMPLETE, false},
        {"completed with an error",
         [&](FakeController &f, uint16_t h) {
             f.command_status(0x0406, 0);
             f.inject_event(0x05, completion(0x0C, h));
         },
         MBLE_DISCONNECTION_FAILED, false},
        {"never completed", [](FakeController &f, uint16_t) { f.command_status(0x0406, 0); },
         MBLE_DISCONNECTION_COMPLETE, true},
        {"completed for another handle",
         [&](FakeController &f, uint16_t) {
             f.command_status(0x0406, 0);
             f.inject_event(0x05, completion(0, 0x0099));
         },
         MBLE_DISCONNECTION_COMPLETE, true},
        {"refused", [](FakeController &f, uint16_t) { f.command_status(0x0406, 0x0C); },
         MBLE_DISCONNECTION_COMPLETE, true},
    };
    // A supervision time-out of 200 ms: the bound is 1.2 s.
    constexpr uint16_t kSupervision = 20;
    // A new peer and handle for each case, 0x0041 to 0x0045, keep one case's link from being
    // mistaken for another's.
    uint8_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::log_clear();
        advertising_enabled();
        const BLE_GAP_ADDRESS peer = le_bench::public_address(++n);
        const uint16_t handle = static_cast<uint16_t>(0x0040 + n);
        // The link is first made in the HCI layer and then announced to GAP, because the
        // disconnection works on the HCI record and the test later checks that it was removed.
        const uint16_t index = BtH_Alloc_LE_Conn(&peer, handle, 1, 24, 0, kSupervision, 0);
        BtL_Update_Conn(&BtHConn[index]);
        BLE_GAP_ConnectCb(0, peer, index, handle, 0, 24, 0, kSupervision);
        const uint16_t user = BLE_User_GetUserHandleFromConnIdx(index);
        ASSERT_NE(user, 0xFFFF);
        // The script must be in place before the disconnect is requested, as the fake controller
        // answers when the command reaches it.
        fake_.script(0x0406, Script::handle([&c, handle](FakeController &f, const HciCommand &) {
                         c.answer(f, handle);
                     }));
        azurn_testing::clear_le_module_messages();
        ASSERT_EQ(BLE_User_Disconnect(user), 1u);
        const Posts got = posts_until({c.told, user});
        EXPECT_NE(
            std::find(got.begin(), got.end(), std::make_pair(c.told, static_cast<uint32_t>(user))),
            got.end());
        // The message may be seen before the state is settled, so both conditions are awaited. A
        // state left busy would refuse the next case's disconnection, and a link still counted
        // would block its connectable advertising.
        EXPECT_TRUE(testing_board::eventually([] {
            return gap([](const BLE_GAP_CONTEXT &g) {
                return g.discState == BLE_GAP_DISC_IDLE && g.peripheralLinks == 0;
            });
        })) << "the next disconnection and connectable advertising are free";
        // The HCI layer removes its record after telling the layers above.
        EXPECT_TRUE(testing_board::eventually([index] {
            // The connection table is read under the HCI lock, since the stack's own threads may
            // be changing it.
            BtH_Lock();
            const uint16_t handle = BtH_GetConnHandle(index);
            BtH_Unlock();
            return handle == BTH_CONN_FREE;
        })) << "the HCI link is gone";
        EXPECT_EQ(BLE_User_IsConnected(user), 0u);
        // A bound still running after a proper completion would log the loss late: 1.5 s outlasts
        // its 1.2 s. The lost cases have already reached it.
        if (!c.lost)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the bound
        EXPECT_EQ(testing_drivers::logged_containing("BT_BLE_GAP",
                                                     "not disconnected in time, taken as lost"),
                  c.lost);
    }
}

TEST_F(Connections, CountsNeverGoBelowZero)
{
    // There is no link at index 2. The unmatched end must leave both counts at 0 instead of
    // wrapping round, and is logged as a mismatch.
    disconnected(2);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.peripheralLinks; }), 0);
    EXPECT_EQ(gap([](const BLE_GAP_CONTEXT &g) { return g.centralLinks; }), 0);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_BLE_GAP",
                                                   "mismatch with nb of active slave connections"));
    disconnected(2, 0x08);
    EXPECT_TRUE(posts().empty()) << "a failed disconnection we did not ask for changes nothing";
}

TEST_F(Connections, ConnectionParameterRules)
{
    // Intervals are in 1.25 ms and time-outs in 10 ms. The time-out must cover twice the longest
    // interval times (latency + 1): 3200 is 4 s, so latency 3 needs 2 * 4 * 4 = 32 s, just what
    // 3200 gives, while latency 4 needs 40 s. The rows for maximum 3201, latency 500 and timeout 9
    // satisfy this rule and are refused by their own limits.
    const struct {
        const char *name;
        uint16_t min, max, latency, timeout, ceMin, ceMax;
        uint32_t result;
    } cases[] = {
        {"the relay's", 6, 6, 0, 100, 0, 0xFFFF, 0},
        {"interval minimum 5", 5, 6, 0, 100, 0, 0, 1},
        {"maximum 3201", 6, 3201, 0, 3200, 0, 0, 1},
        {"latency 500", 6, 6, 500, 3200, 0, 0, 1},
        {"timeout 9", 6, 6, 0, 9, 0, 0, 1},
        {"timeout too short for the interval and latency", 3200, 3200, 4, 3200, 0, 0, 1},
        {"timeout exactly enough", 3200, 3200, 3, 3200, 0, 0, 0},
        {"timeout just long enough", 800, 800, 3, 3200, 0, 0, 0},
        {"event lengths reversed", 6, 6, 0, 100, 2, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            BLE_GAP_CheckConnectionParameters(c.min, c.max, c.latency, c.timeout, c.ceMin, c.ceMax),
            c.result);
    }
    // The first field is the scan interval, 8, and the second the window, 16: a window cannot be
    // longer than the interval it repeats in.
    BLE_GAP_CONN_PARAMS p{8, 16, 0, 6, 6, 0, 100, 0, 0};
    EXPECT_EQ(BLE_GAP_ConfigureConnection(&p), 1u) << "window above interval";
    // All fields are set anew, so that the filter policy is the only wrong one.
    p = {16, 16, 2, 6, 6, 0, 100, 0, 0};
    EXPECT_EQ(BLE_GAP_ConfigureConnection(&p), 1u) << "filter policy 2";
    EXPECT_EQ(BLE_GAP_ConfigureConnection(nullptr), 1u);
}

} // namespace
