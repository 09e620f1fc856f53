#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board_tree.h"
#include "emulator.h"

namespace
{

// Runs the probe with the board preloaded; its output.
std::string run_probe(const std::string &preload, const std::string &arguments = "")
{
    std::string command = "SIM_LED_DAEMON=0 LD_PRELOAD=" + preload + " " SIM_PROBE " " + arguments;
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

// A program started on some of the host's processors pins its threads among them: the board's
// processor n is the n-th of them, whichever way the program pins.
TEST(SimBoardPreload, TheBoardsProcessorsAreThoseTheProgramWasStartedOn)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine))
            allowed.push_back(cpu);
    if (allowed.size() < 2)
        GTEST_SKIP() << "one processor: nothing to choose";
    // Never the lowest, so that the host's processor 0 is never among them.
    std::vector<int> given(allowed.end() - (allowed.size() > 2 ? 2 : 1), allowed.end());
    testing_board::BoardTree tree;
    std::filesystem::copy(SIM_BOARD_TREE, tree.root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    cpu_set_t started;
    CPU_ZERO(&started);
    for (int cpu : given)
        CPU_SET(cpu, &started);
    // The probe inherits the thread's processors. The kernel's call itself: this program's own
    // pinning calls are mapped as a board's are.
    ASSERT_EQ(syscall(SYS_sched_setaffinity, 0, sizeof started, &started), 0);
    std::string out = run_probe(SIM_PRELOAD, "processors");
    syscall(SYS_sched_setaffinity, 0, sizeof mine, &mine);
    for (int board = 0; board < 2; ++board) {
        const int host = given[board % given.size()];
        std::string line = "board " + std::to_string(board) + ": " + std::to_string(host) + " " +
                           std::to_string(host) + " " + std::to_string(host) + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << "wanted " << line << out;
    }
}

} // namespace
