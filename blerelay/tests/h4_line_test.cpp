// The relay over an H4 line served by another process: sim-h4-phone plays the controller and
// the phone, and bridges the phone application's datagrams to characteristic writes and the
// notifications back.
#include "relay_bench.h"

#include "app_network.h"
#include "h4_radio.h"

#include "kutils/sys_prop.h"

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
    char dir_template[] = "/tmp/relay-h4-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        sim_h4::H4Radio radio({SIM_H4_PHONE_PATH, dir, kBridgePort, kAppPort});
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
        ASSERT_EQ(radio.line(), "ready");
        ASSERT_EQ(APP_GetConnectionType(), APP_CONNECTION_PHONE);

        using qxnetwork_testing::frame;
        app.send(frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
        EXPECT_EQ(flight.next(10000), frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
        flight.send(frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
        EXPECT_EQ(app.next(10000), frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
    }
    std::filesystem::remove_all(dir);
}

} // namespace
