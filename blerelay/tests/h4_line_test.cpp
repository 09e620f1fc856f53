// The relay over an H4 line served by another process: sim-h4-phone plays the controller and
// the phone, bridges the phone application's datagrams to characteristic writes and the
// notifications back, names the relay's address and captures the line.
#include "relay_bench.h"

#include "app_network.h"
#include "capture_reading.h"
#include "emulator.h"
#include "h4_radio.h"

#include "kutils/sys_prop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

using azurn_testing::Bytes;
using relay_testing::RelayBench;

constexpr int kBridgePort = 5000, kAppPort = 5001;

class RelayH4Line : public RelayBench
{
};

TEST_F(RelayH4Line, PhoneOfAnotherProcessReachesTheFlightProgramAndBack)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    testing_board::in_fresh_process([&] {
        char dir_template[] = "/tmp/relay-h4-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        const std::string dir = dir_template;
        {
            sim_h4::H4Radio radio(
                {SIM_H4_PHONE_PATH, dir, kBridgePort, kAppPort, false, dir + "/radio.btsnoop"});
            const std::string line = radio.line();
            ASSERT_EQ(line, "unix:" + dir + "/hci.sock");
            ASSERT_LE(line.size(), 86u) << "the relay reads the line into 92 bytes";
            ASSERT_EQ(sys_prop_set("ro.btusb-syspath", line.c_str()), 0);
            qxnetwork_testing::UdpPeer flight(APP_UDP_PEER_PORT, APP_UDP_LOCAL_PORT);
            qxnetwork_testing::UdpPeer app(kAppPort, kBridgePort);
            ASSERT_TRUE(flight.bound());
            ASSERT_TRUE(app.bound());
            ASSERT_EQ(AppHardwareOpenController(), 0);
            AppMainStartStack();
            // The fake controller's public address is 66:55:44:33:22:11; the stack advertises with
            // its static random form.
            EXPECT_EQ(radio.line(), "address E6:55:44:33:22:11 (static random: the public address "
                                    "66:55:44:33:22:11 with its top bits set)");
            ASSERT_EQ(radio.line(), "ready");
            ASSERT_EQ(APP_GetConnectionType(), APP_CONNECTION_PHONE);

            using qxnetwork_testing::frame;
            app.send(frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
            EXPECT_EQ(flight.next(10000), frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
            flight.send(frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
            EXPECT_EQ(app.next(10000), frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
        }
        // The radio has ended: its capture is whole.
        if (system("command -v tshark >/dev/null 2>&1") != 0) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << "tshark is not installed (scripts/setup installs it): no capture read";
        }
        const azurn_testing::AttTraffic att =
            azurn_testing::read_att_capture(dir + "/radio.btsnoop");
        std::filesystem::remove_all(dir);
        EXPECT_EQ(att.malformed, 0);
        // The phone's write command and the relay's notification, with their values.
        using ::testing::Contains;
        EXPECT_THAT(att.received, Contains("0x52"));
        EXPECT_THAT(att.sent, Contains("0x1b"));
        EXPECT_THAT(att.values, Contains("02050203010a"));
        EXPECT_THAT(att.values, Contains("0403022902000000"));
    });
}

} // namespace
