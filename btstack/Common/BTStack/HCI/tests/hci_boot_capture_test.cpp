// A whole boot of a standard dual-mode controller, as the user manager runs it, in a capture
// read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "boot_bench.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace
{

TEST(BootCapture, TsharkReadsEveryCommandAndEventOfTheBoot)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    azurn_testing::FakeController fake;
    azurn_testing::open_link(fake);
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    // As the user manager opens it: the lock, then the default file.
    ASSERT_EQ(Azurn_HciDump_AzurnInit(), 0);
    ASSERT_EQ(Azurn_HciDump_Start(0, nullptr), 0);
    ASSERT_EQ(Azurn_HciDump_AddTag("boot"), 0);
    azurn_testing::boot_module();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    std::vector<std::string> expected_commands, expected_events;
    for (const azurn_testing::HciRecord &r : fake.records()) {
        char text[16];
        if (r.kind == azurn_testing::HciRecord::Kind::Command) {
            snprintf(text, sizeof text, "0x%04x", r.opcode);
            expected_commands.emplace_back(text);
        } else if (r.kind == azurn_testing::HciRecord::Kind::Event) {
            snprintf(text, sizeof text, "0x%02x", r.bytes[1]);
            expected_events.emplace_back(text);
        }
    }
    const std::string out = azurn_testing::run_command(
        "tshark -r '" + tree.path("/data/azurnroot/hcidump.log") +
        "' -T fields -E separator=, -e bthci_cmd.opcode -e bthci_evt.code -e _ws.malformed 2>/dev/null");
    std::vector<std::string> commands, events;
    int malformed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string cmd, evt, bad;
        std::istringstream fields(line);
        std::getline(fields, cmd, ',');
        std::getline(fields, evt, ',');
        std::getline(fields, bad, ',');
        if (!bad.empty() || (cmd.empty() && evt.empty())) {
            ++malformed; // a tag: "t:" is no H4 type
            continue;
        }
        (!cmd.empty() ? commands : events).push_back(!cmd.empty() ? cmd : evt);
    }
    ASSERT_GT(commands.size(), 20u);
    EXPECT_EQ(commands.front(), "0x0c03");
    EXPECT_EQ(commands.back(), "0x2014"); // the last LE step
    EXPECT_EQ(commands, expected_commands);
    EXPECT_EQ(events, expected_events);
    EXPECT_EQ(malformed, 1);
}

} // namespace
