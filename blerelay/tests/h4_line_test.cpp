// The relay over an H4 line served by another process: sim-h4-phone plays the controller and
// the phone, bridges the phone application's datagrams to characteristic writes and the
// notifications back, names the relay's address and captures the line.
#include "relay_bench.h"

#include "app_network.h"
#include "h4_radio.h"
#include "run_command.h"

#include "kutils/sys_prop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace
{

using azurn_testing::Bytes;
using relay_testing::RelayBench;

constexpr int kBridgePort = 5000, kAppPort = 5001;

class RelayH4Line : public RelayBench
{
};

// What tshark reads of a capture: the ATT opcodes of its packets and the records it finds
// malformed.
struct AttTraffic {
    std::vector<std::string> sent, received; // "0x52", "0x1b", ... ; sent is to the controller
    std::vector<std::string> values;         // the ATT values, in hex
    int malformed = 0;
};

AttTraffic read_att(const std::string &path)
{
    const std::string out = testing_board::run_command(
        "tshark -r '" + path +
        "' -T fields -E separator=, -e hci_h4.direction -e btatt.opcode -e btatt.value"
        " -e _ws.malformed 2>/dev/null");
    AttTraffic t;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string direction, opcode, value, bad;
        std::istringstream fields(line);
        std::getline(fields, direction, ',');
        std::getline(fields, opcode, ',');
        std::getline(fields, value, ',');
        std::getline(fields, bad, ',');
        t.malformed += bad.empty() ? 0 : 1;
        if (!opcode.empty())
            (direction == "0x00" ? t.sent : t.received).push_back(opcode);
        if (!value.empty())
            t.values.push_back(value);
    }
    return t;
}

bool holds(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(RelayH4Line, PhoneOfAnotherProcessReachesTheFlightProgramAndBack)
{
    char dir_template[] = "/tmp/relay-h4-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        sim_h4::H4Radio radio({SIM_H4_PHONE_PATH, dir, kBridgePort, kAppPort, false, dir + "/radio.btsnoop"});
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
        EXPECT_EQ(radio.line(),
                  "address E6:55:44:33:22:11 (static random: the public address 66:55:44:33:22:11 with its top bits set)");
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
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it): the capture is not read";
    }
    const AttTraffic att = read_att(dir + "/radio.btsnoop");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(att.malformed, 0);
    // The phone's write command and the relay's notification, with their values.
    EXPECT_TRUE(holds(att.received, "0x52")) << ::testing::PrintToString(att.received);
    EXPECT_TRUE(holds(att.sent, "0x1b")) << ::testing::PrintToString(att.sent);
    EXPECT_TRUE(holds(att.values, "02050203010a")) << ::testing::PrintToString(att.values);
    EXPECT_TRUE(holds(att.values, "0403022902000000")) << ::testing::PrintToString(att.values);
}

} // namespace
