// Every tool as a program: its answer to bad arguments, and a run on the simulated board (the
// board's tree under a fresh root, the board preloaded).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "emulator.h"
#include "tool_run.h"

namespace
{

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(ToolArguments, EveryToolRefusesBadArgumentsWithItsUsage)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    testing_board::BoardTree tree;
    // One call of a tool and what it must give. text is a part that has to occur, not the whole
    // output.
    struct Case {
        const char *program;
        std::vector<std::string> args;
        int status;
        const char *text; // in the standard output or error
    };
    // Asking for help is not a success everywhere: ATTINY_BURNER -h exits with 0, US_COMMAND_TEST
    // -h with 1. Some rows join options that are good by themselves: ETRON_BURNER takes -r -p in a
    // later test, but not with -w added. A number must be refused as a whole, so 12z is not read
    // as 12.
    const Case cases[] = {
        {ETRON_BURNER, {}, 1, "Usage: etron-burner [-d <device>] [-C|-c|-D|-f|] <binary file>"},
        {ETRON_BURNER, {"-x"}, 1, "Usage: etron-burner"},
        {ETRON_BURNER, {"-e", "stray"}, 1, "Usage: etron-burner"},
        {ETRON_BURNER, {"-r", "-w", "-p", "1"}, 1, "Usage: etron-burner"},
        {ETRON_BURNER, {"-r", "-p", "12z"}, 1, "Failed to convert '12z' to int"},
        {ATTINY_BURNER, {"-x"}, 1, "Usage: attiny-burner [OPTION]... CMD"},
        {ATTINY_BURNER, {"-h"}, 0, "attiny-burner 0.2"},
        {ATTINY_BURNER, {}, 1, "Usage: attiny-burner [OPTION]... CMD"},
        {CHARGER_CTL, {}, 1, "input|reset|dump\n"},
        {CHARGER_CTL, {"charge"}, 1, "input|reset|dump\n"},
        {CHARGER_CTL, {"input", "reset"}, 1, "input|reset|dump\n"},
        {KWIP_CLI, {}, 1, "KWIPCLI: Missing address\n"},
        {KWIP_CLI, {"-x"}, 1, "KWIPCLI: Unknown option: '-x'\n"},
        {KWIP_CLI, {"--help"}, 0, "Send a kwip message on a socket or dump messages\n"},
        {EMERGENCY_STOP, {"now"}, 1, "usage: "},
        {EMERGENCY_DEBUG, {"now"}, 1, "usage: "},
        {KERNLOGD, {"-f"}, 1, "usage: "},
        {EARLYBOOT, {}, 1, "usage: earlyboot <service_name>...\n"},
        {MEMPROBE, {}, 1, "error : missing arguments"},
        {MEMPROBE, {"-t", "2", "-s", "1", "-f", "x"}, 1, "invalid argument for test_mode -t"},
        {MEMPROBE, {"-q"}, 1, "usage: "},
        {I2C_TOOL, {"1", "2", "3", "4"}, 1, "usage: "},
        {I2C_TOOL_2B, {"1", "2", "3", "4"}, 1, "usage: "},
        {PWM_VALIDATE, {"1", "2", "3", "4"}, 1, "[freq [ratio [pwm]]]\n"},
        {PWM_VALIDATE, {"fast"}, 1, "[freq [ratio [pwm]]]\n"},
        {TEST_VKM4_PWM, {"-x"}, 1, "* Mirel Motors test\n"},
        {TEST_VKM4_PWM, {"-h"}, 0, "Usage: "},
        {US_COMMAND_TEST, {"-h"}, 1, "usage: "},
    };
    for (const Case &c : cases) {
        // Names the failing row, as all rows share the same two checks. The first argument is read
        // only when there is one.
        SCOPED_TRACE(std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]));
        tool_testing::Run r = tool_testing::run_program(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The outputs are joined because the tools differ in the stream they write their usage to.
        EXPECT_TRUE(has(r.out + r.err, c.text)) << r.out << r.err;
    }
}

// Runs the tools as child processes on a copy of the simulated board's tree, with the board
// library preloaded. Each test has its own fixture and so its own copy, while the runs inside one
// test share it: what one tool writes, the next one finds.
class ToolsOnTheBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        // Without overwrite_existing the copy would throw on the first file that the tree already
        // holds.
        std::filesystem::copy(SIM_BOARD_TREE, tree_.root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    tool_testing::Run run(const char *program, const std::vector<std::string> &args)
    {
        // SIM_PRELOAD is joined to the text before it at compile time, so it has to be a string
        // literal.
        return tool_testing::run_program(program, args,
                                         {"LD_PRELOAD=" SIM_PRELOAD, "SIM_LED_DAEMON=0"});
    }
    testing_board::BoardTree tree_;
};

TEST_F(ToolsOnTheBoard, TheBusToolsSeeTheBoardsChips)
{
    tool_testing::Run r = run(I2C_TOOL, {});
    // The listing without arguments ends with status 1 even though it finds the chips.
    EXPECT_EQ(r.status, 1);
    for (const char *chip :
         {"0x1c : present\n", "0x62 : present\n", "0x68 : present\n", "0x77 : present\n"})
        EXPECT_TRUE(has(r.out, chip)) << r.out;
    r = run(I2C_TOOL, {"0x68", "0x75"});
    EXPECT_EQ(r.status, 0);
    // The arguments are the chip's address and the register. The output is compared whole, so an
    // extra line would fail too.
    EXPECT_EQ(r.out, "8 bits register\nreading : 68\n");
    r = run(I2C_TOOL_2B, {"0x68", "0x75"});
    EXPECT_EQ(r.status, 0);
    // No value is fixed here: it is enough that a reading is printed and no read error is
    // reported.
    EXPECT_TRUE(has(r.out, "reading : ")) << r.out;
    EXPECT_FALSE(has(r.err, "read: ")) << r.err;
    r = run(CHARGER_CTL, {"dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "register dump 0x40: ")) << r.err;
    EXPECT_FALSE(has(r.err, "I2C errors")) << r.err;
    EXPECT_EQ(run(CHARGER_CTL, {"reset"}).status, 0);
}

TEST_F(ToolsOnTheBoard, TheFlashersReachTheBridgeAndTheMicrocontroller)
{
    tool_testing::Run r = run(ETRON_BURNER, {"-r", "-p", "0x42"});
    // A good read hands the register's value back as the exit status, so 0x10, or 16, is the
    // success here and not 0.
    EXPECT_EQ(r.status, 0x10);
    EXPECT_TRUE(has(r.out, "Register (0x42) = 0x10")) << r.out << r.err;
    // The image has to be in the tree before the run, so that the status below speaks of the
    // bridge and not of a missing file.
    tree_.write("/lib/firmware/etron/etron_latest.bin", std::string(100, '\3'));
    r = run(ETRON_BURNER,
            {"-d", "/dev/vertical_camera", "-C", "/lib/firmware/etron/etron_latest.bin"});
    EXPECT_EQ(r.status, 5) << r.out; // the board's bridge was never flashed
    r = run(ATTINY_BURNER, {"-r", "/dev/spidev2.0", "-i"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "signature 0: 0x1E\n")) << r.out;
}

TEST_F(ToolsOnTheBoard, TheEmergencyStopAndTheSmallTools)
{
    // Starts empty because the whole file is compared further down. The emergency stop that runs
    // in between must therefore add nothing to it.
    tree_.write("/data/init.ctl", "");
    tool_testing::Run r = run(EMERGENCY_STOP, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "RV9i PWM 3 stopped.")) << r.err;
    EXPECT_TRUE(has(r.err, "pca9633 SWRST sequence sent.")) << r.err;
    EXPECT_EQ(run(EARLYBOOT, {"vision", "tamber-prog"}).status, 0);
    EXPECT_EQ(tree_.read("/data/init.ctl"), "ctl.restart=vision\nctl.restart=tamber-prog\n");
    tree_.write("/proc/sys/vm/drop_caches", "");
    // Three bytes cannot fill the size of 100 asked for, whatever its unit, so the run has to end
    // with the data error.
    tree_.write("/data/short.bin", "abc");
    r = run(MEMPROBE, {"-t", "1", "-s", "100", "-f", "/data/short.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Not enough data to read")) << r.out;
}

TEST_F(ToolsOnTheBoard, KernlogdReadsTheBoardsKernelLog)
{
    tool_testing::Run r{};
    // The daemon runs until its log has no writer left, so it needs a thread of its own. r may be
    // read only after the join.
    std::thread daemon([&] { r = run(KERNLOGD, {}); });
    // The board makes its log when it starts in the daemon; then a writer comes.
    int fd = -1;
    // A FIFO opened for writing without blocking fails while it has no reader, and any open fails
    // while the node is not there. 500 tries 10 ms apart give the daemon about 5 s to start.
    for (int i = 0; i < 500 && fd < 0; i++) {
        fd = open(tree_.path("/proc/kmsg").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10000);
    }
    ASSERT_GE(fd, 0);
    std::string line = "<6>usb 1-1: new device\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Has to come before the join: the daemon ends only when the last writer is gone.
    close(fd);
    daemon.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "kernlogd: <6>usb 1-1: new device")) << r.err;
}

TEST_F(ToolsOnTheBoard, KwipCliGivesUpOnNobody)
{
    // Abstract socket names belong to a network namespace, so in a new one nobody can be listening
    // on this name. Making one needs privileges, hence the skip. The calling thread stays in the
    // new namespace afterwards, and the programs it starts inherit it.
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "needs a private network namespace for its abstract socket names";
    tool_testing::Run r = run(KWIP_CLI, {"-t", "1", "unix:@nobody", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "KWIPCLI: Timeout !\n")) << r.err;
}

TEST_F(ToolsOnTheBoard, MotorProbeCapsTheSpeedAndStopsOnItsKey)
{
    // Calls run_program directly because run() has no parameter for typed input. The 60 plus keys
    // are enough to reach the cap, then * and s follow.
    tool_testing::Run r =
        tool_testing::run_program(MOTOR_PROBE, {}, {"LD_PRELOAD=" SIM_PRELOAD, "SIM_LED_DAEMON=0"},
                                  std::string(60, '+') + "*s");
    EXPECT_EQ(r.status, 0) << r.err;
    // The key thread's start line may fall inside the count-down.
    EXPECT_TRUE(has(r.out, "[2] Start motors in 3s")) << r.out;
    EXPECT_TRUE(has(r.out, "..........2s..........1s..........go !\n")) << r.out;
    EXPECT_TRUE(has(r.out, "speed for next time = 511\n")) << r.out;
    // 521 would be 10 more than the cap of 511, so seeing it would mean that a key press went past
    // the cap.
    EXPECT_FALSE(has(r.out, "speed for next time = 521")) << r.out;
    EXPECT_TRUE(has(r.out, "actual speeds = 511 511 511 511, speed for next time = 511\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "[4] Stop motors\n")) << r.out;

    r = run(MOTOR_PROBE, {"now"}); // no options
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "usage: ")) << r.err;
}

TEST_F(ToolsOnTheBoard, TheUltrasoundTestReportsEveryAltitudeOutOfItsBand)
{
    tool_testing::Run r = run(US_TEST, {"-b", "01", "-f", "/data/us.log", "-a", "1", "-q", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t reports = 0;
    // Counts the reports. Searching on from at + 1 leaves the match just counted behind, so none
    // is counted twice.
    for (size_t at = r.out.find("altitude wanted: 1.000000\n"); at != std::string::npos;
         at = r.out.find("altitude wanted: 1.000000\n", at + 1))
        reports++;
    // The board's body rests on its floor, so every echo measured is out of the band; a loaded
    // machine may leave a sample without its measurement.
    EXPECT_GE(reports, 1u) << r.out;
    // The run is given -q 5, so more than five reports would be too many.
    EXPECT_LE(reports, 5u) << r.out;
    EXPECT_TRUE(
        has(tree_.read("/data/us.log"), "timestamp\ttimestamp_us\ttime_diff\tultrasound\tvbat\t"));

    r = run(US_TEST, {"-b", "01", "-d", "/data/raw", "-e", "/data/check.txt", "-A", "100", "-T",
                      "4000", "-t", "1", "-q", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "finished\n")) << r.out;
    // One raw block a measured echo, as above.
    const size_t raw = tree_.read("/data/raw").size();
    // Blocks are 16384 bytes. With -q 3 the file holds one to three of them, 16384 to 49152 bytes,
    // and a remainder would mean a block cut short.
    EXPECT_EQ(raw % 16384, 0u);
    EXPECT_GE(raw, 16384u);
    EXPECT_LE(raw, 3u * 16384);
    EXPECT_TRUE(has(tree_.read("/data/check.txt"), "end_time_echo_ini : "))
        << tree_.read("/data/check.txt");

    // No options, an unknown one, and -b alone. The first element is spelled out so that the
    // list's type can be deduced, which bare braces do not allow.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-x"}, {"-b", "01"}}) {
        r = run(US_TEST,
                args); // the options must account for two of -b, -f, -d, -P, or hold -e or -p
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "Usage: ")) << r.out;
    }
}

TEST_F(ToolsOnTheBoard, PwmValidateRunsAChannelOfTheBoard)
{
    // The order is frequency, ratio, channel. The ratio of 200 is printed back as the width.
    tool_testing::Run r = run(PWM_VALIDATE, {"1000", "200", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "freq : 1000 width 200\n")) << r.out;
}

} // namespace
