/*
 * Drives the motor PWM test tool in process against a fake PWM and a fake GPIO, and checks the
 * ratio records it sends. The fixture first writes the board's properties and a GPIO number to the
 * tree; then run() passes arguments and typed input, and sent() picks the ratio requests out of
 * all that the fake PWM received. Where ratios are expected, only the last records are compared,
 * so others may come before them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sources/Motors/hal_vkm4_pwm.h"
#include "board_tree.h"
#include "fake_gpio.h"
#include "fake_pwm.h"
#include "test_vkm4_pwm.h"
#include "tool_run.h"

namespace
{

using Words = std::vector<uint32_t>;

std::vector<unsigned> pauses;

void record_pause(unsigned ms)
{
    pauses.push_back(ms);
}

// The four words of one ratio record, each with the base value ORed in, as the tool has to send
// them.
Words ratios(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return {HAL_VKM4_PWM_RATIO_BASE | a, HAL_VKM4_PWM_RATIO_BASE | b, HAL_VKM4_PWM_RATIO_BASE | c,
            HAL_VKM4_PWM_RATIO_BASE | d};
}

class TestVkm4Pwm : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tree_.write("/data/properties/ro.hardware", "mirelnexavkm4board");
        tree_.write("/data/properties/ro.nexatype", "brick");
        tree_.write("/sys/kernel/brdq/gpio_MOTOR_FAULT", "86\n");
        pauses.clear();
        test_vkm4_pwm_sleep_ms = record_pause;
    }
    tool_testing::Run run(const std::vector<std::string> &args, const std::string &input = "")
    {
        return tool_testing::run_here(test_vkm4_pwm_main, "test-VKM4_pwm", args, input);
    }
    // Every ratio record sent, in order.
    std::vector<Words> sent() const
    {
        std::vector<Words> out;
        for (const auto &r : pwm_.requests())
            if (r.request == PWM_MIREL_SET_RATIOS)
                out.push_back(r.words);
        return out;
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    // Members are built in this order and destroyed in reverse, so the tree exists for as long as
    // both fakes do.
    testing_board::BoardTree tree_;
    sim_devices::FakePwm pwm_;
    testing_drivers::FakeGpio gpio_;
};

TEST_F(TestVkm4Pwm, SetsTheFourValuesAndRampsThemWithACutOut)
{
    tool_testing::Run r = run({"-s", "0", "100", "200", "300", "400"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "argv : -s\nstring : 0\nstring : 100\n")) << r.out;
    EXPECT_TRUE(has(r.out, "idx : 1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Setting PWM 100 200 300 400\n")) << r.out;
    EXPECT_EQ(sent().back(), ratios(100, 200, 300, 400));

    // Drops the first run's records, so that the count below is of the second run alone.
    pwm_.clear();
    r = run({"-s", "0", "250", "50", "0", "0", "-c", "1"});
    ASSERT_EQ(r.status, 0);
    std::vector<Words> steps = sent();
    ASSERT_GE(steps.size(), 3u);
    // The first value climbs 100, 200, 250: steps of 100, the last one cut to the target. The 50
    // is less than one step and is reached in the first record.
    EXPECT_EQ(
        std::vector<Words>(steps.end() - 3, steps.end()),
        (std::vector<Words>{ratios(100, 50, 0, 0), ratios(200, 50, 0, 0), ratios(250, 50, 0, 0)}));
    // Three steps have two pauses between them. The list was not cleared between the runs, so this
    // also shows that the first run did not pause.
    EXPECT_EQ(pauses, (std::vector<unsigned>{1000, 1000}));
}

TEST_F(TestVkm4Pwm, TypedValuesAboveTheMaximumAreRefused)
{
    // The first typed line is sent. The 600 in the second is refused and sends nothing, so the
    // last record is still 10 20 30 40.
    tool_testing::Run r =
        run({"-s", "0", "0", "0", "0", "0", "-m", "1"}, "10 20 30 40\n600 0 0 0\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "char_tab : 10 20 30 40\narg_tab[0] : 10\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Wrong argument\n")) << r.out;
    EXPECT_EQ(sent().back(), ratios(10, 20, 30, 40));
}

TEST_F(TestVkm4Pwm, ARecordingIsReplayedFromItsFirstMovingRecord)
{
    // A recording built by hand: 168 bytes ahead of the records, then 340 bytes a record, of which
    // the first 16 hold four 32-bit values.
    std::string file(168, '\0');
    for (int32_t first : {0, 120, 130}) {
        std::string record(340, '\0');
        int32_t values[4] = {first, first + 1, first + 2, 900};
        memcpy(record.data(), values, sizeof values);
        file += record;
    }
    tree_.write("/data/flight.bin", file);
    tool_testing::Run r = run({"-m", "2", "-f", "/data/flight.bin"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<Words> steps = sent();
    ASSERT_GE(steps.size(), 3u);
    // 900 is expected back as 511 while the smaller values pass unchanged. The replay has to end
    // with a record of zeros.
    EXPECT_EQ(std::vector<Words>(steps.end() - 3, steps.end()),
              (std::vector<Words>{ratios(120, 121, 122, 511), ratios(130, 131, 132, 511),
                                  ratios(0, 0, 0, 0)}));
    r = run({"-m", "2", "-f", "/data/none.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "error file open : /data/none.bin")) << r.out;
}

TEST_F(TestVkm4Pwm, UnknownOptionsFailAndHelpDoesNot)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case &c :
         {Case{{"-h"}, 0}, Case{{"-x"}, 1}, Case{{"-s", "0", "1"}, 1}, Case{{"-m", "x"}, 1}}) {
        SCOPED_TRACE(c.args[0]);
        tool_testing::Run r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.out, "* Mirel Motors test\n")) << r.out;
    }
    // Covers all four runs above: neither help nor a refused argument may send a ratio.
    EXPECT_TRUE(sent().empty());
}

} // namespace
