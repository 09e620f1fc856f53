/*
 * Runs the emergency stop program in the test process on a made-up board: a file tree for
 * properties and system files, a fake PWM driver, and a fake I2C bus with a PWM generator on it. A
 * test picks the board through its properties and gives the motors their channels through small
 * configuration files. It then checks what happened to each channel and whether the program fell
 * back to asking for a power off, which shows as text in the sys.ctl property. What counts as a
 * failure differs between boards, so most tests pair a board with something missing or refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "emergency_stop.h"
#include "fake_i2c.h"
#include "fake_pca9633.h"
#include "fake_pwm.h"
#include "identity_testing.h"
#include "tool_run.h"

namespace
{

using sim_devices::FakePwm;

// Has to agree with the i2c_addr text written in SetUp, from which the program learns where the
// generator is.
constexpr uint16_t generator_address = 0x62;

class EmergencyStop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each case's board is a new one: the tool decides the identity it stands on.
        iddy_testing::forget_identity();
        tree_.write("/data/init.ctl", "");
        tree_.write("/sys/devices/virtual/hwdb/pca9633/i2c_bus", "0\n");
        tree_.write("/sys/devices/virtual/hwdb/pca9633/i2c_addr", "0x62\n");
    }
    void hardware(const char *board, const char *nexatype = "brick")
    {
        tree_.write("/data/properties/ro.hardware", board);
        tree_.write("/data/properties/ro.nexatype", nexatype);
    }
    void brdq(const std::string &name, int value)
    {
        tree_.write("/sys/kernel/brdq/" + name, std::to_string(value) + "\n");
    }
    // Motor i gets channel i + 1, so motors 1 to 4 sit on channels 2 to 5 and motor 3 is on
    // channel 4.
    void four_motors()
    {
        for (int i = 1; i <= 4; i++)
            brdq("pwm_vkm4_motor_" + std::to_string(i), i + 1);
    }
    tool_testing::Run stop()
    {
        return tool_testing::run_here(emergency_stop_main, "mirel_emergency_stop", {});
    }
    // Whether the channel was claimed, set to a zero ratio at 50 kHz, started and released.
    bool stopped(int channel) const
    {
        FakePwm::Channel c = pwm_.channel(channel);
        // The counts must be exactly one, so this holds after a single run on a fresh fixture. A
        // test that runs the program twice has to look at the counts itself.
        return c.ratio == 0 && c.frequency == 50000 && c.starts == 1 && c.releases == 1 &&
               !c.claimed;
    }
    std::string poweroff() const
    {
        // A missing file and an empty one both give "", which lets a test reset the property by
        // writing an empty text.
        return tree_.exists("/data/properties/sys.ctl") ? tree_.read("/data/properties/sys.ctl")
                                                        : "";
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    testing_board::BoardTree tree_;
    FakePwm pwm_{"/dev/pwm"};
    testing_drivers::FakeI2cBus bus_{"/dev/i2c-0"};
    // Built from bus_, so it has to stay declared after it.
    sim_devices::FakePca9633 generator_{bus_, generator_address};
};

TEST_F(EmergencyStop, TheThirdGenerationStopsItsFourMotors)
{
    hardware("mirel3board");
    four_motors();
    tool_testing::Run r = stop();
    EXPECT_EQ(r.status, 0) << r.err;
    for (int channel = 2; channel <= 5; channel++)
        EXPECT_TRUE(stopped(channel)) << channel;
    EXPECT_EQ(poweroff(), "");
}

TEST_F(EmergencyStop, AMissingMotorStopsTheOthersAndFallsBackToPowerOff)
{
    struct Case {
        const char *debug; // nullptr: unset
        const char *poweroff;
        const char *line;
    };
    // The debug property is not removed between the cases, so the case that sets it must come
    // last.
    for (Case c :
         {Case{nullptr, "emergency_poweroff", "Emergency power off!"},
          Case{"1", "", "Emergency power off prevented because emergency debug mode is active."}}) {
        SCOPED_TRACE(c.line);
        hardware("mirel3board");
        four_motors();
        // Wipes the request left by the first case, which would otherwise still be there when the
        // second one expects none.
        tree_.write("/data/properties/sys.ctl", "");
        // four_motors has just written all four files again, so motor 3 has to be taken away in
        // each case.
        std::remove(tree_.path("/sys/kernel/brdq/pwm_vkm4_motor_3").c_str());
        if (c.debug != nullptr)
            tree_.write("/data/properties/debug.emergency_debug", c.debug);
        tool_testing::Run r = stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "Failed to get motor 3 PWM config.")) << r.err;
        EXPECT_TRUE(has(r.err, "Emergency stop failed: falling back to emergency power off!"))
            << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
        EXPECT_EQ(poweroff(), c.poweroff);
        // Channel 4 belongs to the motor without a configuration and must stay untouched.
        EXPECT_EQ(pwm_.channel(4).starts, 0);
    }
    // Two cases ran on the same fake driver, and each started the channels of motors 1, 2 and 4
    // once.
    for (int channel : {2, 3, 5})
        EXPECT_EQ(pwm_.channel(channel).starts, 2) << channel;
}

TEST_F(EmergencyStop, TheNexaCutsTheDriverResetsTheGeneratorAndDarkensTheHeadlights)
{
    hardware("mirelnexavkm4board");
    four_motors();
    brdq("pwm_gen_headlight_left", 0);
    brdq("pwm_gen_headlight_right", 1);
    tree_.write("/sys/devices/platform/user_gpio/MOTOR_FAULT/value", "0\n");
    // Starts the left headlight's register at a value other than zero.
    generator_.set_reg(0x02, 0x80);
    tool_testing::Run r = stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree_.read("/sys/devices/platform/user_gpio/MOTOR_FAULT/value"), "1\n");
    EXPECT_TRUE(stopped(2));
    EXPECT_EQ(generator_.resets(), 1);
    std::vector<std::vector<uint8_t>> writes;
    // Keeps the plain writes to the generator's own address, in the order sent. Reads carry a flag
    // and drop out, as does traffic to other addresses.
    for (const auto &t : bus_.transfers())
        for (const auto &m : t.messages)
            if (m.addr == generator_address && m.flags == 0)
                writes.push_back(m.data);
    // Headlight channels 0 and 1 map to registers 0x02 and 0x03, and each gets a zero.
    EXPECT_EQ(writes, (std::vector<std::vector<uint8_t>>{{0x02, 0x00}, {0x03, 0x00}}));
    EXPECT_TRUE(has(r.err, "pca9633 SWRST sequence sent.")) << r.err;
}

TEST_F(EmergencyStop, TheNexaFallsBackOnlyWhenNeitherTheDriverNorTheMotorsStop)
{
    hardware("mirelnexavkm4board");
    tool_testing::Run r = stop(); // no MOTOR_FAULT line, no motor channels
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Failed to set MOTOR_FAULT.")) << r.err;
    EXPECT_TRUE(has(r.err, "Failed to stop headlights PWM.")) << r.err;
    EXPECT_EQ(poweroff(), "emergency_poweroff");

    // Now the driver can be cut, but motors and headlights still have no configuration. The status
    // of 0 shows that neither of these is enough for a fallback on this board.
    tree_.write("/sys/devices/platform/user_gpio/MOTOR_FAULT/value", "0\n");
    tree_.write("/data/properties/sys.ctl", "");
    EXPECT_EQ(stop().status, 0); // the driver is down: the motors' channels do not matter
    EXPECT_EQ(poweroff(), "");
}

// The identity is decided once per process: one board a case.
TEST_F(EmergencyStop, AnUnknownModelFallsBack)
{
    // This board is recognised, as model 2, but the program has no way to stop it. That is a
    // different path from a board whose identity cannot be determined.
    hardware("hopsternexavkm4board");
    tool_testing::Run r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Internal inconsistency: unknown model: 2")) << r.err;
}

TEST_F(EmergencyStop, AnUnknownBoardFallsBack)
{
    hardware("nosuchboard");
    tool_testing::Run r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Failed to determine identity.")) << r.err;
    EXPECT_EQ(poweroff(), "emergency_poweroff");
}

TEST_F(EmergencyStop, TheTwoMotorBoardStopsBothAndAChannelThatCannotBeClaimedFails)
{
    hardware("zephyxvkm4board");
    brdq("pwm_vkm4_left_motor", 6);
    brdq("pwm_vkm4_right_motor", 7);
    // Just the right motor's channel is refused. The left one must still be stopped, although the
    // run as a whole fails.
    pwm_.refuse_channel(7);
    tool_testing::Run r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(stopped(6));
    EXPECT_TRUE(has(r.err, "Failed to request RV9i PWM 7: Device or resource busy")) << r.err;
    EXPECT_TRUE(has(r.err, "Failed to stop right motor.")) << r.err;
    EXPECT_TRUE(has(r.err, "Motors could not be stopped, reporting failure.")) << r.err;
}

} // namespace
