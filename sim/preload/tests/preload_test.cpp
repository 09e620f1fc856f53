#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "board_tree.h"
#include "emulator.h"

namespace
{

// Runs the probe with the board preloaded; its output.
std::string run_probe(const std::string &preload)
{
    std::string command = "SIM_LED_DAEMON=0 LD_PRELOAD=" + preload + " " SIM_PROBE;
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    if (p != nullptr) {
        EXPECT_EQ(pclose(p), 0);
    }
    return out;
}

TEST(SimBoardPreload, AProgramSeesTheBoardsDevicesUnchanged)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    testing_board::BoardTree tree;
    std::filesystem::copy(SIM_BOARD_TREE, tree.root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::string out = run_probe(SIM_PRELOAD);
    EXPECT_NE(out.find("who_am_i=104 "), std::string::npos) << out; // the brick's IMU, 0x68
    int raw = -1;
    ASSERT_EQ(sscanf(out.c_str() + out.find("battery_raw="), "battery_raw=%d", &raw), 1) << out;
    EXPECT_NEAR(raw * 4.622e-3, 4.2, 0.1); // a full battery at rest
    // The dynamic board files are there.
    EXPECT_EQ(tree.read("/sys/devices/platform/user_gpio/VBUS_DETECT/value"), "0\n");
}

} // namespace
