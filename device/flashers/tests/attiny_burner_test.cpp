/*
 * Runs the attiny-burner command against a simulated microcontroller, a simulated GPIO line and a
 * board file tree, then checks its exit status, its text and the instructions it sent. The fixture
 * writes the reset line's number into the tree and puts the device option before the arguments a
 * test gives. Commands act on the fake part, whose flash and instruction log the tests read back.
 * The flash has 32 pages of 16 words. A negative result shows up as its low byte, so -1 is seen as
 * 255.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attiny_burner.h"
#include "board_tree.h"
#include "fake_attiny.h"
#include "fake_gpio.h"
#include "ozl/ozl_gpio.h"
#include "tool_run.h"

namespace
{

using sim_devices::FakeAttiny;

// Must equal the number SetUp writes into the tree, since the burner finds the line there.
constexpr int reset_gpio = 42;

// Word i is seed + i * 0x0101 cut to 16 bits, so both bytes change from one word to the next:
// 0x1234, 0x1335, 0x1436.
std::vector<uint16_t> firmware(size_t words, uint16_t seed = 0x1234)
{
    std::vector<uint16_t> w(words);
    for (size_t i = 0; i < words; i++)
        w[i] = static_cast<uint16_t>(seed + i * 0x0101);
    return w;
}

class AttinyBurner : public ::testing::Test
{
  protected:
    void SetUp() override { tree_.write("/sys/kernel/brdq/gpio_MCU_RST", "42\n"); }

    tool_testing::Run burn(std::vector<std::string> args)
    {
        // The device goes in front so that a test names only its command; a run without a device
        // has to call run_here directly.
        args.insert(args.begin(), {"-r", "/dev/spidev2.0"});
        return tool_testing::run_here(attiny_burner_main, "attiny-burner", args);
    }
    // The words as a little-endian board file; its board path.
    std::string file(const std::vector<uint16_t> &words)
    {
        std::string bytes;
        for (uint16_t w : words) {
            // Low byte first: 0x1234 becomes 0x34, 0x12.
            bytes.push_back(static_cast<char>(w & 0xFF));
            bytes.push_back(static_cast<char>(w >> 8));
        }
        tree_.write("/lib/firmware/mcu.bin", bytes);
        return "/lib/firmware/mcu.bin";
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    testing_board::BoardTree tree_;
    testing_drivers::FakeGpio gpio_;
    FakeAttiny mcu_;
};

TEST_F(AttinyBurner, AWordWrittenTwiceLoadsBothWordsAndWritesThePageOnce)
{
    tool_testing::Run r = burn({"-w", "0x5A3C", "-p", "2", "-a", "3", "-s", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    using I = FakeAttiny::Instruction;
    // Each byte of a word has its own load instruction, 0x40 for the low byte and 0x48 for the
    // high one. A single 0x4C then writes the page, addressed by its first word: page 2 starts at
    // 2 * 16 = 0x20.
    EXPECT_EQ(mcu_.instructions(0x40), (std::vector<I>{{0x40, 0, 3, 0x3C}, {0x40, 0, 4, 0x3C}}));
    EXPECT_EQ(mcu_.instructions(0x48), (std::vector<I>{{0x48, 0, 3, 0x5A}, {0x48, 0, 4, 0x5A}}));
    EXPECT_EQ(mcu_.instructions(0x4C), (std::vector<I>{{0x4C, 0x00, 0x20, 0x00}}));
    EXPECT_EQ(mcu_.flash()[2 * 16 + 3], 0x5A3C);
    EXPECT_EQ(mcu_.flash()[2 * 16 + 4], 0x5A3C);
    EXPECT_EQ(mcu_.flash()[2 * 16 + 5], 0xFFFF);
    // The line ends as it must for the part to run: low, /RESET high.
    EXPECT_EQ(gpio_.mode(reset_gpio), OZL_GPIO_OUTPUT_HIGH);
    EXPECT_EQ(gpio_.level(reset_gpio), 0);
}

TEST_F(AttinyBurner, AddressesOutsideTheFlashAreRefused)
{
    struct Case {
        std::vector<std::string> where;
        const char *line;
    };
    std::string path = file(firmware(15));
    // The limit is what is left of the flash: page 31 from word 10 leaves 16 - 10 = 6 words. Pages
    // and words count from 0, so 32 and 16 are the first values refused.
    const Case cases[] = {
        {{"-p", "31", "-a", "10"}, "size requested (-s 15) is above limit; max 6"},
        {{"-p", "32"}, "page parameter (-p 32)  is too big; max 31"},
        {{"-p", "1", "-a", "16"}, "word address parameter (-a 16)  is too big; max 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args{"-f", path};
        args.insert(args.end(), c.where.begin(), c.where.end());
        tool_testing::Run r = burn(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
    }
    // Has to stand before the successful run below, which does load words.
    EXPECT_TRUE(mcu_.instructions(0x40).empty());
    tool_testing::Run r = burn({"-f", path, "-p", "31", "-a", "9"});
    EXPECT_EQ(r.status, 255); // only 7 words left
    // Crossing a page boundary is allowed: 7 words fill the end of page 30 and the other 8 start
    // page 31.
    r = burn({"-f", path, "-p", "30", "-a", "9"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mcu_.instructions(0x4C).size(), 2u); // pages 30 and 31
}

TEST_F(AttinyBurner, APartThatNeverEchoesIsTriedFiveTimes)
{
    mcu_.echo_enable(false);
    tool_testing::Run r = burn({"-e"});
    EXPECT_EQ(r.status, 256 - 4);
    // The chip erase also begins with 0xAC, so exactly five means five attempts to enable
    // programming and no erase after them.
    EXPECT_EQ(mcu_.instructions(0xAC).size(), 5u);
    EXPECT_TRUE(has(r.err, "programming_enable enabling programming failed 5 times")) << r.err;
    EXPECT_EQ(gpio_.level(reset_gpio), 0);
}

TEST_F(AttinyBurner, UpdateRewritesOnlyAFlashThatDiffers)
{
    std::vector<uint16_t> words = firmware(100);
    std::string path = file(words);
    mcu_.set_flash(words);
    tool_testing::Run r = burn({"-u", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Flash content is identical to firmware file. Nothing to do.")) << r.out;
    // 0xAC followed by 0x80 is the chip erase. Other 0xAC instructions may appear, because reading
    // the flash needs programming mode too.
    for (const auto &i : mcu_.instructions(0xAC))
        EXPECT_NE(i[1], 0x80) << "erased";

    // The file has 0x4466 at word 50. With all its bits cleared, only an erase can bring that word
    // back, so programming alone would not pass.
    mcu_.set_flash({0x0000}, 50);
    mcu_.clear();
    r = burn({"-u", path});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Firmware file and flash contents are different. Updating...")) << r.out;
    EXPECT_TRUE(has(r.out, "flash content matches file content.")) << r.out;
    std::vector<uint16_t> flash = mcu_.flash();
    EXPECT_EQ(std::vector<uint16_t>(flash.begin(), flash.begin() + 100), words);
    EXPECT_EQ(flash[100], 0xFFFF);
    EXPECT_EQ(mcu_.instructions(0x4C).size(), 7u); // 100 words: six full pages and a part
}

TEST_F(AttinyBurner, CompareAndFullCycle)
{
    std::vector<uint16_t> words = firmware(20);
    std::string path = file(words);
    tool_testing::Run r = burn({"-c", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "flash content differs from file content.")) << r.out;

    // Programming alone only clears bits: over other contents it needs the full cycle.
    mcu_.set_flash(firmware(20, 0x0F0F));
    r = burn({"-f", path});
    EXPECT_EQ(r.status, 0);
    // The status 0 of -f does not vouch for the contents: the first word can only become 0x0F0F &
    // 0x1234 = 0x0204, and it takes -c to notice.
    EXPECT_EQ(burn({"-c", path}).status, 1);
    r = burn({"-F", path});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Reading the binary file\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Comparing the flash with the binary file\n")) << r.out;
    EXPECT_EQ(burn({"-c", path}).status, 0);
}

TEST_F(AttinyBurner, DumpsToAFileOrTheScreenAndReadsTheSignature)
{
    // Word 17 is page 1, word 1, where both dumps below start.
    mcu_.set_flash({0x1122, 0x3344, 0x5566, 0x7788}, 17);
    tool_testing::Run r = burn({"-D", "/tmp/dump.bin", "-p", "1", "-a", "1", "-s", "4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree_.read("/tmp/dump.bin"), std::string("\x22\x11\x44\x33\x66\x55\x88\x77", 8));

    r = burn({"-d", "-p", "1", "-a", "1", "-s", "2"});
    ASSERT_EQ(r.status, 0);
    // The row carries the page number, leaves a gap where word 0 would stand and shows each word
    // low byte first, as in the dump file.
    EXPECT_TRUE(has(r.out, "\n 1:      2211 4433\n")) << r.out;

    mcu_.set_signature({0x1E, 0x93, 0x0C});
    r = burn({"-i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "signature 0: 0x1E\nsignature 1: 0x93\nsignature 2: 0x0C\n")) << r.out;
}

TEST_F(AttinyBurner, WithoutTheResetLineNothingReachesThePart)
{
    // Replaces the number SetUp wrote; a negative number means that there is no line to drive.
    tree_.write("/sys/kernel/brdq/gpio_MCU_RST", "-1\n");
    tool_testing::Run r = burn({"-e"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(has(r.err, "ERROR reading MCU_RST number, GPIO not exported")) << r.err;
    EXPECT_TRUE(mcu_.instructions().empty());
}

TEST_F(AttinyBurner, CommandLineErrors)
{
    struct Case {
        std::vector<std::string> args;
        bool with_device;
        int status;
        const char *line;
    };
    // Usage errors end with 1, an unusable value or a missing device with 255. The case without
    // arguments still gets the device from burn(), so what it lacks is a command.
    const Case cases[] = {
        {{"-h"}, true, 0, "Usage: attiny-burner [OPTION]... CMD"},
        {{"-x"}, true, 1, "Usage: attiny-burner [OPTION]... CMD"},
        {{}, true, 1, "attiny-burner 0.2"},
        {{"-e", "extra"}, true, 1, "Usage: attiny-burner"},
        {{"-e", "-p", "zz"}, true, 255, "Failed to convert 'zz' to int"},
        {{"-e"}, false, 255, "SPI device missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tool_testing::Run r =
            c.with_device ? burn(c.args)
                          : tool_testing::run_here(attiny_burner_main, "attiny-burner", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
    }
    // Several cases name -e, so the empty log shows that the command line is checked in full
    // before the part is touched.
    EXPECT_TRUE(mcu_.instructions().empty());
}

} // namespace
