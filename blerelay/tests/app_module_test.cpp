// Module APP around the stack: the controller link's failures stop the start-up, and the
// module's messages that must change nothing, or stop the network channels.
#include "relay_bench.h"

#include "app_network.h"
#include "remote_link.h"

#include "azurn_msgs.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"
#include "qlog/qlog.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

namespace
{

using relay_testing::ControlClient;
using relay_testing::RelayBench;

// Checks how the relay's module starts, ignores and stops: opening the controller with bad system
// properties must fail, stray messages to a running relay must leave the phone connected, and
// SUP_MSG_END must bring the network to its stopped state. The start-up test builds its own GPIO
// and controller fakes, while the other two rely on the RelayBench fixture. Outcomes are read from
// return values, state getters, system properties and the recorded log.
TEST(RelayStartupFailure, IdentityLineAndAddressEachStopIt)
{
    azurn_testing::start_stack_platform();
    testing_drivers::FakeGpio gpio;
    azurn_testing::FakeController fake;
    struct Case {
        const char *name;
        const char *hardware, *line, *address;
        const char *log;
    } cases[] = {
        {"unknown board", "", "", "12:34:56:78:9A:BC", "sup_system_startup: idy_init failed"},
        {"no controller line", "mirel3board", "/nonexistent/ttyPA0", "12:34:56:78:9A:BC", nullptr},
        {"five pairs", "mirel3board", nullptr, "12:34:56:78:9A",
         "AppHardwareGetBtAddress: Invalid bluetooth address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sys_prop_set("ro.hardware", c.hardware);
        // A null line stands for the fake controller's own, so in the last case the five-pair
        // address is the only bad property.
        sys_prop_set("ro.btusb-syspath", c.line != nullptr ? c.line : fake.line().c_str());
        sys_prop_set("ro.btaddress", c.address);
        // Cleared for each case, because all of them expect the same "Initialisation fail" line
        // and an earlier one would satisfy a later check.
        qlog_record_clear();
        EXPECT_EQ(AppHardwareOpenController(), -1);
        EXPECT_TRUE(qlog_record_logged("sup_system_startup: Initialisation fail"));
        if (c.log != nullptr) {
            EXPECT_TRUE(qlog_record_logged(c.log));
        }
    }
    EXPECT_EQ(gpio.mode(APP_RESET_GPIO), 1) << "the reset line is an output";
}

class RelayModule : public RelayBench
{
};

TEST_F(RelayModule, MessagesThatChangeNothing)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        connect_phone();
        // Cleared once the phone is up, so the check for TIMER_START_CONNECTION covers only the
        // messages sent from here on.
        qlog_record_clear();
        APP_Main(MBLE_CREATE_CONNECTION_CANCEL_COMPLETE, 0);
        APP_Main(SUP_MSG_TIMER_ONESHOT, 1);
        APP_Main(0x0300FFFF, 0);
        const uint8_t short_frame[4] = {1, 0, 0, 0};
        TAVRA_TQMX_Handler(sizeof short_frame, const_cast<uint8_t *>(short_frame), nullptr);
        EXPECT_EQ(padloLink.timer, -1) << "no scan window while the phone stays";
        EXPECT_FALSE(relay_testing::relay_logged("TIMER_START_CONNECTION\n"));
        EXPECT_EQ(APP_GetConnectionType(), APP_CONNECTION_PHONE);
        char connected[SYS_PROP_VALUE_MAX];
        sys_prop_get("blerelay.userconnected", connected, "");
        EXPECT_STREQ(connected, "yes");
    });
}

TEST_F(RelayModule, StopEndsBothChannels)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ControlClient flight;
        ASSERT_TRUE(flight.wait_connected());
        // Without seeing RUNNING first, the later STOPPED would not prove that the message caused
        // the change.
        ASSERT_EQ(APP_Network_GetState(), APP_NETWORK_RUNNING);
        ASSERT_EQ(sup_post_message(APP, SUP_MSG_END, 0), 0);
        EXPECT_TRUE(testing_board::eventually(
            [] { return APP_Network_GetState() == APP_NETWORK_STOPPED; }, 10000));
        EXPECT_TRUE(
            relay_testing::relay_logged("control_chnl_ThreadHandler: control_chnl_handler out"));
        EXPECT_TRUE(relay_testing::relay_logged("APP_Network_Stop: APP_Network_Stop"));
    });
}

} // namespace
