// A capture of a scripted conversation, read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "bt_hci_cmd.h"
#include "eventually.h"
#include "fake_layers.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"

#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using azurn_testing::HciRecord;

TEST(HciDumpAnalyser, TsharkReadsTheConversation)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    // The platform's own tree: its threads find their groups there.
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    tree.mkdir("/data/azurnroot");
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/talk.log"), 0);
    Azurn_HciDump_AddTag("boot");
    const uint16_t opcodes[] = {0x0C03, 0x1001, 0x1009, 0x0C13};
    size_t events = 0;
    for (uint16_t opcode : opcodes) {
        sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
        BtHHost.BtHHC.NumCmdPkts = 1; // the credit each answer gives back
        sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
        ASSERT_EQ(BtH_Tx_Cmd(&BtHHost, opcode, nullptr), BTH_TX_SENT);
        ++events;
        ASSERT_TRUE(testing_board::eventually([&] { return azurn_testing::hci_received().size() == events; }));
    }
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    // A sent packet is captured after its write, so an answer may come first: commands and
    // events each keep their order.
    std::vector<std::string> commands, events_seen, expected_commands, expected_events;
    for (const HciRecord &r : fake.records()) {
        char text[16];
        if (r.kind == HciRecord::Kind::Command) {
            snprintf(text, sizeof text, "0x%04x", r.opcode);
            expected_commands.emplace_back(text);
        } else if (r.kind == HciRecord::Kind::Event) {
            snprintf(text, sizeof text, "0x%02x", r.bytes[1]);
            expected_events.emplace_back(text);
        }
    }
    ASSERT_EQ(expected_commands.size(), std::size(opcodes));
    ASSERT_EQ(expected_events.size(), std::size(opcodes));

    const std::string out = azurn_testing::run_command("tshark -r '" + tree.path("/data/azurnroot/talk.log") +
                                "' -T fields -E separator=, -e bthci_cmd.opcode -e bthci_evt.code -e _ws.malformed"
                                " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    int malformed = 0;
    while (std::getline(lines, line)) {
        std::string cmd, evt, bad;
        std::istringstream fields(line);
        std::getline(fields, cmd, ',');
        std::getline(fields, evt, ',');
        std::getline(fields, bad, ',');
        if (!bad.empty() || (cmd.empty() && evt.empty())) {
            ++malformed; // the tag: "t:" is no H4 type
            continue;
        }
        (!cmd.empty() ? commands : events_seen).push_back(!cmd.empty() ? cmd : evt);
    }
    EXPECT_EQ(commands, expected_commands);
    EXPECT_EQ(events_seen, expected_events);
    EXPECT_EQ(malformed, 1);
}

} // namespace
