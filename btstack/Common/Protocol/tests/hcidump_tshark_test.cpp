// A capture of a scripted conversation, read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "bt_hci_cmd.h"
#include "eventually.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"

#include "capture_reading.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

class HciDumpAnalyser : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

TEST_F(HciDumpAnalyser, TsharkReadsTheConversation)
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
        ASSERT_TRUE(testing_board::eventually(
            [&] { return azurn_testing::hci_received().size() == events; }));
    }
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    // A sent packet is captured after its write, so an answer may come first: commands and
    // events each keep their order.
    const azurn_testing::HciTraffic expected = azurn_testing::recorded_traffic(fake);
    ASSERT_EQ(expected.commands.size(), std::size(opcodes));
    ASSERT_EQ(expected.events.size(), std::size(opcodes));
    const azurn_testing::HciTraffic read =
        azurn_testing::read_capture(tree.path("/data/azurnroot/talk.log"));
    EXPECT_EQ(read.commands, expected.commands);
    EXPECT_EQ(read.events, expected.events);
    EXPECT_EQ(read.malformed, 1); // the tag
}

} // namespace
