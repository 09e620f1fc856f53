// The phone and the flight program's local link through the relay: a piloting command reaches
// buffer 10, a flying-state event reaches the phone and its acknowledgement the sender.
#include "relay_bench.h"

#include "app_network.h"
#include "control_channel.h"
#include "loopback_link.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using azurn_testing::Bytes;
using relay_testing::ControlClient;
using relay_testing::RelayBench;
namespace att = azurn_testing::att;

// Puts the relay in a fresh process between a local UDP link and a scripted phone, then follows
// one command and one event through it. The link starts before the relay, and the phone subscribes
// before the event is sent. A command loses its two header bytes on the way to the link, and an
// event gains two on the way to the phone. The send callback leaves its latest status here for the
// test to poll, and it is atomic because the callback may run on another thread.
std::atomic<int> last_status{-1};

int on_sent(int32_t, uint8_t *, void *, eQXNETWORK_CALLBACK_STATUS status)
{
    last_status = status;
    return 0;
}

class RelayEndToEnd : public RelayBench
{
};

TEST_F(RelayEndToEnd, PilotingInFlyingStateOutAcknowledged)
{
    testing_board::in_fresh_process([&] {
        qxnetwork_testing::LoopbackLink link(APP_UDP_LOCAL_PORT, APP_UDP_PEER_PORT);
        ASSERT_NE(link.link, nullptr);
        QXNETWORK_Manager_t *flight = link.start();
        ASSERT_NE(flight, nullptr);
        start_relay();
        ControlClient control;
        ASSERT_TRUE(control.wait_connected());

        connect_phone();
        exchange_mtu(517);
        ASSERT_GE(phone_->discover_services().size(), 2u);
        subscribe(11);
        subscribe(14);
        ASSERT_TRUE(control.wait_received(1));
        EXPECT_EQ(control.received(), (std::vector<uint32_t>{BLE_PIPE_SERVER_ID_CONNECTED}));

        // These 11 bytes go out behind two header bytes, so the phone writes 13, and buffer 10
        // must yield the 11 alone.
        const Bytes piloting = {0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8, 0x03, 0x00, 0x00};
        Bytes value = {0x02, 0x05};
        value.insert(value.end(), piloting.begin(), piloting.end());
        phone_->command(att::encode({0x52, {appLowEnergy.write[10]}, value}));
        uint8_t got[64];
        int32_t length = 0;
        ASSERT_TRUE(testing_board::eventually(
            [&] {
                return QXNETWORK_Manager_TryReadData(flight, 10, got, sizeof got, &length) ==
                       QXNETWORK_OK;
            },
            10000));
        EXPECT_EQ(Bytes(got, got + length), piloting);

        const Bytes flying = {0x02, 0x29, 0x02, 0x00, 0x00, 0x00};
        ASSERT_EQ(QXNETWORK_Manager_SendData(flight, 14, flying.data(),
                                             static_cast<int32_t>(flying.size()), nullptr, on_sent,
                                             1),
                  QXNETWORK_OK);
        const auto seen = notifications(appLowEnergy.notify[14], 1);
        ASSERT_FALSE(seen.empty());
        const Bytes &event = seen.front();
        ASSERT_EQ(event.size(), 8u);
        EXPECT_EQ(event[0], 0x04) << "data with acknowledgement";
        EXPECT_EQ(Bytes(event.begin() + 2, event.end()), flying);
        // The reply repeats the event's second byte, so it has to be built from the event just
        // received.
        phone_->command(att::encode({0x52, {appLowEnergy.write[14]}, {0x01, event[1], event[1]}}));
        EXPECT_TRUE(testing_board::eventually(
            [] { return last_status == QXNETWORK_CALLBACK_STATUS_ACK_RECEIVED; }, 10000));

        // An HCI disconnection complete event: status 0, the phone's handle, and reason 0x13, the
        // remote user ended the connection.
        fake_->inject_event(0x05, {0x00, static_cast<uint8_t>(kPhoneHandle), 0x00, 0x13});
        ASSERT_TRUE(control.wait_received(2));
        EXPECT_EQ(control.received().back(),
                  static_cast<uint32_t>(BLE_PIPE_SERVER_ID_DISCONNECTED));
    });
}

} // namespace
