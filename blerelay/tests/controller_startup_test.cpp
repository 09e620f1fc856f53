// The relay over a controller that no vendor driver claims: the LE address it advertises, and
// the end of the relay when the controller cannot be started.
#include "relay_bench.h"

#include "emulator.h"
#include "static_address.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::Script;
using relay_testing::RelayBench;

using RelayAddress = RelayBench;

TEST_F(RelayAddress, TheControllersOwnAddressGivesTheStaticAddress)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        EXPECT_EQ(fake_->commands(0x1009).size(), 1u);
        const auto sent = azurn_testing::static_addresses_sent(*fake_);
        ASSERT_FALSE(sent.empty());
        // The fake's 66:55:44:33:22:11 with its two top bits set.
        EXPECT_EQ(sent.back(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0xE6}));
        EXPECT_FALSE(azurn_testing::valid_static_address(azurn_testing::stored_static_address()))
            << "nothing made for a controller with an address";
    });
}

TEST_F(RelayAddress, AControllerWithoutAnAddressGetsAValidStaticOne)
{
    testing_board::in_fresh_process([&] {
        fake_->set_bd_addr({0, 0, 0, 0, 0, 0});
        start_relay();
        EXPECT_EQ(fake_->commands(0x1009).size(), 1u);
        const auto sent = azurn_testing::static_addresses_sent(*fake_);
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(azurn_testing::valid_static_address(sent.back()));
        EXPECT_EQ(azurn_testing::stored_static_address(), sent.back());
        // Advertising as that random address.
        const Bytes parameters = fake_->commands(0x2006).back().params;
        EXPECT_EQ(parameters.at(5), 1) << "own address type random";
    });
}

using RelayEnd = RelayBench;

TEST_F(RelayEnd, AnLeOnlyControllerEndsTheRelayWithAFailureStatus)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // It refuses the first BR/EDR command as a controller without BR/EDR does.
            fake_->script(0x0C23, Script::command_status(0x01));
            if (AppHardwareOpenController() == 0)
                AppMainStartStack();
            sleep(60);
            _exit(0);
        },
        ::testing::ExitedWithCode(APP_EXIT_CONTROLLER_FAILED),
        "Controller start-up failed: BLErelay exits");
}

} // namespace
