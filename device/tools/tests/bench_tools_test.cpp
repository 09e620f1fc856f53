/*
 * Runs the memory probe, the two I2C register tools and the PWM check inside the test process by
 * handing their main functions to run_here, then compares exit status and output. Each fixture
 * first lays out a board: a directory tree standing in for the root, with registers or channels on
 * fake drivers. A test then runs a tool one or more times on that same board, so files, registers
 * and recorded transfers left by one run are still there for the next.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board_tree.h"
#include "fake_i2c.h"
#include "fake_pwm.h"
#include "i2c_tool.h"
#include "memprobe.h"
#include "pwm_validate.h"
#include "tool_run.h"

namespace
{

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" in
// "aaa" gives 2.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class Memprobe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tree_.mkdir("/dev");
        // A tool that opens this path inside the tree gets the host's random bytes. If the link
        // cannot be made, the assertion fails and the test body is not run.
        ASSERT_EQ(symlink("/dev/urandom", tree_.path("/dev/urandom").c_str()), 0);
        tree_.write("/proc/sys/vm/drop_caches", "");
    }
    tool_testing::Run probe(const std::vector<std::string> &args)
    {
        return tool_testing::run_here(memprobe_main, "memprobe", args);
    }
    testing_board::BoardTree tree_;
};

TEST_F(Memprobe, WritesThenReadsTheFileLoopByLoop)
{
    tool_testing::Run r = probe({"-t", "0", "-s", "4096", "-f", "/data/probe.bin", "-l", "3"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "diff_time : "), 4u) << r.out; // three loops and the mean
    EXPECT_TRUE(has(r.out, "mean diff_time : ")) << r.out;
    EXPECT_TRUE(has(r.out, "total_time : ")) << r.out;
    EXPECT_EQ(tree_.read("/data/probe.bin").size(), 4096u);

    // Reads back the 4096 bytes that the run above left in the file, so the two runs must stay in
    // this order.
    r = probe({"-t", "1", "-s", "4096", "-f", "/data/probe.bin", "-l", "2"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Two loops plus the mean line, which contains the counted text as well.
    EXPECT_EQ(count(r.out, "diff_time : "), 3u) << r.out;
    // SetUp left this file empty, so the 3 was put there by the tool. Dropping the kernel's cached
    // pages makes a timed read go to the storage.
    EXPECT_EQ(tree_.read("/proc/sys/vm/drop_caches"), "3");
}

TEST_F(Memprobe, ReadingMoreThanTheFileHoldsIsRefused)
{
    tree_.write("/data/short.bin", std::string(100, 'a'));
    // The file holds 100 bytes against 4096 asked for, and both numbers must appear in the
    // message.
    tool_testing::Run r = probe({"-t", "1", "-s", "4096", "-f", "/data/short.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Not enough data to read\nn_read : 100\nn_read_max : 4096\n")) << r.out;

    // Ten bytes fit in the 100-byte file, so with this entry gone the failure can come from the
    // missing entry alone and not from the size check.
    std::remove(tree_.path("/proc/sys/vm/drop_caches").c_str());
    r = probe({"-t", "1", "-s", "10", "-f", "/data/short.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "error can't open file /proc/sys/vm/drop_caches")) << r.out;
    r = probe({"-t", "0", "-s", "10", "-f", "/no/such/folder/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "error open argv[2] : No such file or directory\nerrno : 2\n")) << r.out;
}

class I2cTool : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A value inherited from the caller's environment would send the tools to another bus than
        // the fake one below.
        unsetenv("I2C_DEVICE");
        bus_.set_register(0x1C, 0x12, 0xAB);
        bus_.set_register(0x68, 0x75, 0x68);
    }
    // The bytes written by the combined transfers, in order.
    std::vector<std::vector<uint8_t>> combined_writes() const
    {
        std::vector<std::vector<uint8_t>> out;
        // Takes the first message of each transfer, so each one must hold at least one message.
        for (const auto &t : bus_.combined_transfers())
            out.push_back(t.messages[0].data);
        return out;
    }
    testing_board::BoardTree tree_;
    testing_drivers::FakeI2cBus bus_{"/dev/i2c-0"};
};

TEST_F(I2cTool, RegistersOfSixCharactersAreSixteenBits)
{
    tool_testing::Run r = tool_testing::run_here(i2c_tool_main, "i2c-tool", {"0x1c", "0x12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "8 bits register\nreading : ab\n");
    bus_.clear_transfers();
    // The width follows from how the argument is written, not from its value: 0x12 has four
    // characters and gives 8 bits, 0x0012 has six and gives 16.
    r = tool_testing::run_here(i2c_tool_main, "i2c-tool", {"0x1c", "0x0012"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "16 bits register\nreading : ")) << r.out;
    // Register 0x0012 goes out low byte first, as 0x12 then 0x00. Clearing the transfers before
    // this run keeps the 8-bit read out of the list.
    EXPECT_EQ(combined_writes(), (std::vector<std::vector<uint8_t>>{{0x12, 0x00}}));

    // A third argument turns the read into a write.
    r = tool_testing::run_here(i2c_tool_main, "i2c-tool", {"0x1c", "0x20", "0x5a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "8 bits register\nwritting\n");
    EXPECT_EQ(bus_.reg(0x1C, 0x20), 0x5A);
}

TEST_F(I2cTool, ScansTheBusOfTheEnvironment)
{
    // The second bus has a single device, at 0x50. The exact comparison below therefore also
    // proves that 0x1c and 0x68 on the first bus are left out.
    testing_drivers::FakeI2cBus other{"/dev/i2c-1"};
    other.set_register(0x50, 0, 0);
    setenv("I2C_DEVICE", "/dev/i2c-1", 1);
    tool_testing::Run r = tool_testing::run_here(i2c_tool_main, "i2c-tool", {});
    unsetenv("I2C_DEVICE");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "scaning devices\n0x50 : present\nhelp :\nset I2C_DEVICE to change device\n"
                     "\t\ti2c-tool addr reg [val]\n");
    // With the variable unset again the scan goes back to the default bus and finds the two
    // devices from SetUp.
    r = tool_testing::run_here(i2c_tool_2b_main, "i2c-tool-2b", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "0x1c : present\n0x68 : present\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\t\ti2c-tool-2b addr reg [val]\n")) << r.out;
}

TEST_F(I2cTool, TheTwoByteToolReadsTheSecondByteAndWritesHighFirst)
{
    // Registers 0x12 and 0x13 now hold ab and cd. Asking for 0x12 must print cd, the second byte
    // of the pair.
    bus_.set_register(0x1C, 0x13, 0xCD);
    tool_testing::Run r = tool_testing::run_here(i2c_tool_2b_main, "i2c-tool-2b", {"0x1c", "0x12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "reading : cd\n");
    bus_.clear_transfers();
    r = tool_testing::run_here(i2c_tool_2b_main, "i2c-tool-2b", {"0x1c", "0x12", "0x1234"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(bus_.transfers().size(), 1u);
    EXPECT_EQ(bus_.transfers()[0].messages[0].data, (std::vector<uint8_t>{0x12, 0x34}));
    // No register was set for a device at 0x21. The failed write shows on standard error, while
    // the status stays 0 and ff is printed.
    r = tool_testing::run_here(i2c_tool_2b_main, "i2c-tool-2b", {"0x21", "0x12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "reading : ff\n");
    EXPECT_TRUE(has(r.err, "write: ")) << r.err;
}

// Lives outside the test because record_pause receives nothing but the duration and has no other
// place to store it.
std::vector<unsigned> pauses;

void record_pause(unsigned ms)
{
    pauses.push_back(ms);
}

TEST(PwmValidate, RunsOneChannelForTenSeconds)
{
    sim_devices::FakePwm pwm;
    // Recording the pause in place of sleeping lets the ten-second run finish at once.
    pwm_validate_sleep_ms = record_pause;
    tool_testing::Run r = tool_testing::run_here(pwm_validate_main, "pwm-validate", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pwm-validate [freq [ratio [pwm]]]\nmax pwm : 8\nfreq : 20000 width 1000\n");
    sim_devices::FakePwm::Channel c = pwm.channel(2);
    EXPECT_EQ(c.frequency, 20000);
    EXPECT_EQ(c.width, 1000);
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.stops, 1);
    EXPECT_EQ(pauses, std::vector<unsigned>{10000});

    // Channel 5 is refused before the run that names it as third argument, so the request itself
    // fails with the busy error.
    pwm.refuse_channel(5);
    r = tool_testing::run_here(pwm_validate_main, "pwm-validate", {"1000", "20", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "ioctl(fd, PWM_REQUEST, pwm): Device or resource busy")) << r.err;
}

} // namespace
