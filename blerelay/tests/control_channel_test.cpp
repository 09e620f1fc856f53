// The control channel in-process: what the flight program's client is told, and what the
// relay does on its messages and when it goes away.
#include "relay_bench.h"

#include "azurn_locked.h"
#include "control_channel.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using relay_testing::ControlClient;
using relay_testing::RelayBench;
namespace att = azurn_testing::att;

// Plays the flight program's client on the control channel and checks both directions: the states
// the relay reports, and what the client's requests do to advertising and to the phone's link. In
// the received ids 0 means connected and 1 disconnected; they come as answers to a state request
// or unasked when the phone's state changes. The relay handles requests on its own thread, so
// tests wait for a log line, a state or a controller command before checking further.
class RelayControlChannel : public RelayBench
{
  protected:
    // Asks the state and waits for the answer: the ids received so far.
    std::vector<uint32_t> ask(ControlClient &flight)
    {
        // Counted before sending, so the wait is for one more id than now. An unasked message
        // still on its way would be taken for the answer, so callers expecting one must wait for
        // it first.
        const size_t before = flight.received().size();
        flight.send(BLE_PIPE_CLIENT_ID_ASK_STATE);
        EXPECT_TRUE(flight.wait_received(before + 1));
        return flight.received();
    }
    void configuration_write(int buffer, const Bytes &value)
    {
        // 0x12 is the ATT Write Request and 0x13 its response, so the relay has answered the write
        // before the test goes on.
        EXPECT_EQ(phone_->request(att::encode({0x12, {appLowEnergy.configuration[buffer]}, value})),
                  Bytes{0x13});
    }
    // Written by the channel's thread under the command-link lock.
    static uint8_t advertising_allowed()
    {
        AzurnLocked guard(appLowEnergy.lock);
        return appLowEnergy.advertisingAllowed;
    }
};

TEST_F(RelayControlChannel, ConnectedOnTheFirstConfigurationWriteDisconnectedAfterIt)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ControlClient flight;
        ASSERT_TRUE(flight.wait_connected());
        EXPECT_EQ(ask(flight), (std::vector<uint32_t>{1}));
        // The remote controller's link is no phone.
        APP_SetConnectionType(APP_CONNECTION_REMOTE);
        EXPECT_EQ(ask(flight), (std::vector<uint32_t>{1, 1}));
        // The type was set by hand, without a remote's link, so it is put back by hand before the
        // phone connects.
        APP_SetConnectionType(APP_CONNECTION_NONE);

        connect_phone();
        exchange_mtu(517);
        EXPECT_EQ(ask(flight), (std::vector<uint32_t>{1, 1, 0}))
            << "the answer follows the connection type";
        // The value 0x0000 enables no notifications, yet as the first configuration write it is
        // enough to send connected, the fourth id.
        configuration_write(3, {0x00, 0x00});
        ASSERT_TRUE(flight.wait_received(4));
        configuration_write(14, {0x01, 0x00});
        // The fifth id is the answer to this request; the write to buffer 14 added none.
        EXPECT_EQ(ask(flight), (std::vector<uint32_t>{1, 1, 0, 0, 0}))
            << "a second write sends nothing";
        phone_leaves();
        ASSERT_TRUE(flight.wait_received(6));
        EXPECT_EQ(flight.received().back(), 1u);
        EXPECT_TRUE(relay_testing::relay_logged(
            "CtrlChnl_Notify_Disconnection:BLE is disconnected. Send state to controller"));
    });
}

TEST_F(RelayControlChannel, NoDisconnectedWithoutAConnectedBefore)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ControlClient flight;
        ASSERT_TRUE(flight.wait_connected());
        connect_phone();
        phone_leaves();
        // The single 1 is the answer itself. The phone wrote no configuration, so it was never
        // announced and its leaving is not either.
        EXPECT_EQ(ask(flight), (std::vector<uint32_t>{1}));
    });
}

TEST_F(RelayControlChannel, RequestsOfTheFlightProgram)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ControlClient flight;
        ASSERT_TRUE(flight.wait_connected());
        flight.send(BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ);
        EXPECT_TRUE(relay_testing::relay_eventually_logged("already disconnected"));
        flight.send(BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE);
        ASSERT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 0; }, 10000));
        // Checked besides the advertising state, because this flag is what DISCOVERABLE has to set
        // again.
        EXPECT_EQ(advertising_allowed(), 0);
        flight.send(BLE_PIPE_CLIENT_ID_DISCOVERABLE);
        ASSERT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 1; }, 10000))
            << "connectable advertising resumes";
        flight.send(9);
        EXPECT_TRUE(relay_testing::relay_eventually_logged("Unknown command 9 received from pipe"));

        connect_phone();
        flight.send(BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE);
        ASSERT_TRUE(testing_board::eventually([] { return advertising_allowed() == 0; }, 10000));
        ASSERT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 0; }, 10000));
        // Remembers how many LE Set Advertising Parameters commands (0x2006) were sent, so that
        // the wait below accepts only a newer one.
        const size_t configured = fake_->commands(0x2006).size();
        flight.send(BLE_PIPE_CLIENT_ID_DISCOVERABLE);
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                const auto all = fake_->commands(0x2006);
                // Byte 4 follows the two 2-byte intervals and is the advertising type; 3 is
                // non-connectable undirected.
                return all.size() > configured && all.back().params.size() > 4 &&
                       all.back().params[4] == 0x03 && BLE_GAP_IsAdvertising() == 1;
            },
            10000))
            << "non-connectable advertising resumes while the phone is connected";
        flight.send(BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE);
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            "process_event_msg : Mirel is now not discoverable\n"));
        // Read once, without polling, so the channel must clear the flag before it logs the line
        // awaited above.
        EXPECT_EQ(advertising_allowed(), 0);
        flight.send(BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ);
        // 0x0406 is the HCI Disconnect command, seen here as it reaches the fake controller.
        EXPECT_TRUE(fake_->wait_command(0x0406, std::chrono::seconds(10)))
            << "the phone is disconnected";
    });
}

TEST_F(RelayControlChannel, LosingTheClientDisconnectsThePhoneAndAllowsAdvertising)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        // Held by pointer so that the client can be destroyed in the middle of the test.
        auto flight = std::make_unique<ControlClient>();
        ASSERT_TRUE(flight->wait_connected());
        connect_phone();
        flight->send(BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE);
        // Seen at 0 first, so the 1 at the end can only come from losing the client.
        ASSERT_TRUE(testing_board::eventually([] { return advertising_allowed() == 0; }, 10000));
        flight.reset();
        EXPECT_TRUE(fake_->wait_command(0x0406, std::chrono::seconds(10)));
        // Not polled: the flag must be back at 1 by the time the Disconnect command reaches the
        // controller.
        EXPECT_EQ(advertising_allowed(), 1);
        EXPECT_TRUE(relay_testing::relay_logged("server_event_cb: Disconnecting app..."));
    });
}

} // namespace
