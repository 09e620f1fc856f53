// A whole boot of a standard dual-mode controller, as the user manager runs it, in a capture
// read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "boot_bench.h"
#include "capture_reading.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

class BootCapture : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

// Against the peer AZURN_H4_PEER names (a controller on a tty, say) when it is set; the fake's
// record is then not there to compare with.
TEST_F(BootCapture, TsharkReadsEveryCommandAndEventOfTheBoot)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    azurn_testing::FakeController fake;
    azurn_testing::open_link(fake, azurn_testing::h4_peer_line(fake));
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    // As the user manager opens it: the lock, then the default file.
    ASSERT_EQ(Azurn_HciDump_AzurnInit(), 0);
    ASSERT_EQ(Azurn_HciDump_Start(0, nullptr), 0);
    ASSERT_EQ(Azurn_HciDump_AddTag("boot"), 0);
    azurn_testing::boot_module();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    const azurn_testing::HciTraffic read =
        azurn_testing::read_capture(tree.path("/data/azurnroot/hcidump.log"));
    ASSERT_GT(read.commands.size(), 20u);
    EXPECT_EQ(read.commands.front(), "0x0c03");
    EXPECT_EQ(read.malformed, 1); // the tag
    if (azurn_testing::h4_peer_is_named())
        return;
    const azurn_testing::HciTraffic expected = azurn_testing::recorded_traffic(fake);
    EXPECT_EQ(read.commands.back(), "0x2014"); // the last LE step
    EXPECT_EQ(read.commands, expected.commands);
    EXPECT_EQ(read.events, expected.events);
}

TEST_F(BootCapture, TheH4PeerIsTheOneTheVariableNames)
{
    azurn_testing::FakeController fake;
    azurn_testing::FakeController named;
    ASSERT_EQ(setenv(azurn_testing::kH4PeerVariable, named.line().c_str(), 1), 0);
    EXPECT_EQ(azurn_testing::h4_peer_line(fake), named.line());
    azurn_testing::open_link(fake, azurn_testing::h4_peer_line(fake));
    ASSERT_TRUE(named.wait_connected(std::chrono::seconds(10)));
    azurn_testing::boot_module();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(azurn_testing::commands_from(named, 0x0C03).front(), 0x0C03);
    EXPECT_TRUE(fake.commands().empty());
    ASSERT_EQ(unsetenv(azurn_testing::kH4PeerVariable), 0);
    EXPECT_EQ(azurn_testing::h4_peer_line(fake), fake.line()) << "the fake by default";
}

} // namespace
