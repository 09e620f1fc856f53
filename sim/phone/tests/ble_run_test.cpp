// scripts/run --ble as a user runs it: the scripted phone's program flies a short script through
// the relay, names the relay's address at the start and in its summary, and leaves the radio's
// capture, which tshark reads whole.
#include "capture_reading.h"
#include "emulator.h"
#include "run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

const char *const script = "flattrim\ntakeoff\nhover 1\nland\nwait landed\n";

// The fake controller's public address is 66:55:44:33:22:11; the stack advertises with its
// static random form.
const char *const address_line = "the relay's address: E6:55:44:33:22:11 (static random: the "
                                 "public address 66:55:44:33:22:11 with its top bits set)\n";

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(BleRun, TheSummaryNamesTheRelaysAddressAndTheCaptureThatTsharkReads)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    char dir_template[] = "/tmp/ble-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    // The build folder the program expects: its programs in bin/, the board and outputs beside.
    fs::create_directory_symlink(SIM_BIN_DIR, dir / "bin");
    std::ofstream(dir / "short.txt") << script;
    int status = -1;
    const std::string out = testing_board::run_command(
        std::string(SIM_PHONE_PATH) + " --source " + SOURCE_DIR + " --build " + dir.string() +
            " --ble --script " + (dir / "short.txt").string() + " 2>&1",
        &status);
    const std::string capture = (dir / "out" / "radio.btsnoop").string();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // Once at the start, once in the summary.
    EXPECT_EQ(count(out, address_line), 2u) << out;
    EXPECT_NE(out.find("radio capture: " + capture +
                       " (the relay's HCI traffic; read it with: "
                       "tshark -r " +
                       capture + ", Debian package tshark)"),
              std::string::npos)
        << out;
    if (system("command -v tshark >/dev/null 2>&1") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP()
            << "tshark is not installed (scripts/setup installs it): the capture is not read";
    }
    const azurn_testing::AttTraffic att = azurn_testing::read_att_capture(capture);
    fs::remove_all(dir);
    EXPECT_EQ(att.malformed, 0);
    // The phone's write commands (its piloting among them) and the relay's notifications.
    using ::testing::Contains;
    EXPECT_THAT(att.received, Contains("0x52"));
    EXPECT_THAT(att.sent, Contains("0x1b"));
}

} // namespace
