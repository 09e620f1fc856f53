/*
 * Checks the motor driver against fake PWM and GPIO devices, comparing the raw ioctl numbers and
 * words. Most tests go through the HAL's own motor calls rather than the driver's functions, so
 * the slot that init fills is tested too. The fixture's init() clears the PWM log but not the GPIO
 * log, which matters wherever requests are counted.
 */
#include "Sources/Motors/hal_pwm_mirel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_gpio.h"
#include "fake_pwm.h"
#include "hal_cycle.h"
#include "tests/hal_test_env.h"
#include "Sources/Motors/hal_vkm4_pwm.h"

namespace
{

using sim_devices::FakePwm;
using testing_drivers::FakeGpio;
using Words = std::vector<uint32_t>;

// Not the identity, and not its own inverse, so a table applied backwards would show.
constexpr uint16_t board_order[4] = {1, 2, 0, 3};
constexpr int fault_line = 17;

uint32_t ratio(uint32_t r)
{
    // The base is spelled out rather than taken from the header, so a change there fails the
    // tests.
    return 0x00090000u | r;
}

class MotorPwm : public ::testing::Test
{
  protected:
    void SetUp() override { hal_test::platform(); }
    // Runs after a failed init as well, when the slot may hold only the device record.
    void TearDown() override { HAL_motor_free(hal.get()); }

    void init(int32_t gpio = fault_line)
    {
        ASSERT_EQ(HAL_PWM_mirel_init(hal.get(), "/dev/pwm", 4, board_order, gpio), 0);
        pwm.clear();
    }
    // Needs a successful init() first, since that allocates the speeds array. The null sample is
    // fine because the driver's write does not use it.
    int write(int32_t type, std::vector<uint16_t> speeds = {0, 0, 0, 0})
    {
        hal->HAL_command.command.type = type;
        for (int i = 0; i < 4; i++)
            hal->HAL_command.command.speeds[i] = speeds[i];
        return HAL_motor_write(&hal->HAL_motor, nullptr, &hal->HAL_command);
    }

    FakePwm pwm;
    FakeGpio gpio;
    std::unique_ptr<HAL_context_t> hal = std::make_unique<HAL_context_t>();
};

TEST_F(MotorPwm, InitClaimsClocksZeroesAndStartsTheFourChannels)
{
    ASSERT_EQ(HAL_PWM_mirel_init(hal.get(), "/dev/pwm", 4, board_order, fault_line), 0);
    auto requests = pwm.requests();
    // The order counts: claim, frequency, zero ratios, and only then the start.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].request, 0x700Cu);
    EXPECT_EQ(requests[1].request, 0x8004700Au);
    EXPECT_EQ(requests[1].words, Words({4, 4, 4, 4}));
    EXPECT_EQ(requests[2].request, 0x80047009u);
    EXPECT_EQ(requests[2].words, Words(4, ratio(0)));
    EXPECT_EQ(requests[3].request, 0x8004700Bu);
    EXPECT_EQ(requests[3].words, Words({0xF}));

    EXPECT_EQ(gpio.mode(fault_line), OZL_GPIO_OUTPUT_HIGH);
    EXPECT_TRUE(hal->motor_present);
    EXPECT_TRUE(hal->motor_enabled);
    EXPECT_EQ(hal->nb_motors, 4u);
    EXPECT_EQ(hal->motor_driver_kind, HAL_MOTOR_DRIVER_PWM);
    EXPECT_EQ(std::vector<uint16_t>(hal->HAL_motor.HAL_motor_lut, hal->HAL_motor.HAL_motor_lut + 4),
              std::vector<uint16_t>({1, 2, 0, 3}));
}

TEST_F(MotorPwm, RunSpeedsFollowTheOrderTableAndAreClamped)
{
    init();
    // Channel c takes speeds[board_order[c]]. In the second case 700 is speed 0 and lands clamped
    // on channel 2, 513 is clamped on channel 3, and 512 passes unchanged on channel 0.
    struct Case {
        std::vector<uint16_t> speeds;
        Words ratios;
    } cases[] = {
        {{10, 20, 30, 40}, {ratio(20), ratio(30), ratio(10), ratio(40)}},
        {{700, 512, 0, 513}, {ratio(512), ratio(0), ratio(512), ratio(512)}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(write(HAL_MOTOR_RUN, c.speeds), 0);
        EXPECT_EQ(pwm.last(PWM_MIREL_SET_RATIOS), c.ratios);
    }
    // The single request is the line's configuration during init.
    EXPECT_EQ(gpio.requests().size(), 1u) << "a run leaves the fault line alone";
}

TEST_F(MotorPwm, StartAndStopDriveTheFaultLineAndSendZeroRatios)
{
    init();
    // Nonzero speeds, to prove that start and stop ignore them.
    EXPECT_EQ(write(HAL_MOTOR_START, {100, 100, 100, 100}), 0);
    EXPECT_EQ(gpio.level(fault_line), 0);
    EXPECT_EQ(pwm.last(PWM_MIREL_SET_RATIOS), Words(4, ratio(0)));
    EXPECT_EQ(write(HAL_MOTOR_STOP, {100, 100, 100, 100}), 0);
    EXPECT_EQ(gpio.level(fault_line), 1);
    // One ratio request for the start and one for the stop.
    EXPECT_EQ(pwm.requests().size(), 2u);
}

TEST_F(MotorPwm, WithoutFaultLineStartAndStopOnlySendZeroRatios)
{
    init(-1);
    // Counted after init, so that only requests made by the two commands would change it.
    size_t gpio_requests = gpio.requests().size();
    EXPECT_EQ(write(HAL_MOTOR_START), 0);
    EXPECT_EQ(write(HAL_MOTOR_STOP), 0);
    EXPECT_EQ(gpio.requests().size(), gpio_requests);
    EXPECT_EQ(pwm.requests().size(), 2u);
}

TEST_F(MotorPwm, OtherTypesSendNothingAndReadBackAsRunning)
{
    init();
    // Type 0 is neither start, stop nor run, so even speeds of 100 must not reach the device.
    EXPECT_EQ(write(0, {100, 100, 100, 100}), 0);
    EXPECT_TRUE(pwm.requests().empty());

    auto sample = std::make_unique<HAL_acquisition_t>();
    struct Case {
        int32_t type;
        int32_t started, stopped, running;
    } cases[] = {{HAL_MOTOR_START, 1, 0, 0},
                 {HAL_MOTOR_STOP, 0, 1, 0},
                 {HAL_MOTOR_RUN, 0, 0, 1},
                 {0, 0, 0, 1}};
    for (const auto &c : cases) {
        hal->HAL_command.command.type = c.type;
        EXPECT_EQ(HAL_motor_read(&hal->HAL_motor, sample.get(), &hal->HAL_command), 0);
        EXPECT_EQ(sample->HAL_BLDC_result.motors_started, c.started) << c.type;
        EXPECT_EQ(sample->HAL_BLDC_result.motors_stopped, c.stopped) << c.type;
        EXPECT_EQ(sample->HAL_BLDC_result.motors_running, c.running) << c.type;
    }
}

TEST_F(MotorPwm, FailuresGiveTheStatedResults)
{
    init();
    pwm.fail_with(PWM_MIREL_SET_RATIOS, EIO);
    // The same PWM failure gives -6 on a start but -4 on a stop or a run.
    EXPECT_EQ(write(HAL_MOTOR_START), -6);
    EXPECT_EQ(write(HAL_MOTOR_STOP), -4);
    EXPECT_EQ(write(HAL_MOTOR_RUN), -4);
    // The log carries the PWM layer's own code, -2, which the results above replace.
    EXPECT_TRUE(hal_test::logged("libHAL", "error HAL_VKM4_pwm_set : -2"));

    // Lifts the PWM failure, so that the -8 below can come only from the fault line.
    pwm.fail_with(0, 0);
    gpio.fail_with(GPIO_WRITE, EIO);
    EXPECT_EQ(write(HAL_MOTOR_START), -8);
    EXPECT_EQ(pwm.last(PWM_MIREL_SET_RATIOS), Words(4, ratio(0))) << "ratios still updated";
}

TEST_F(MotorPwm, StartAllOnAClosedRecordIsRefusedWithoutARequest)
{
    // An fd of -1 marks the record as closed.
    HAL_VKM4_pwm closed{-1, {0, 0}, -1};
    EXPECT_EQ(HAL_VKM4_pwm_start_all(&closed), -3);
    EXPECT_TRUE(pwm.requests().empty());
}

TEST_F(MotorPwm, InitFailuresStopAtTheirStep)
{
    pwm.fail_with(PWM_MIREL_REQUEST, EBUSY);
    // The PWM layer returns -2 for the refused claim, and init turns any failure of that layer
    // into -3.
    EXPECT_EQ(HAL_PWM_mirel_init(hal.get(), "/dev/pwm", 0, board_order, fault_line), -3);
    EXPECT_FALSE(hal->motor_present);
    EXPECT_TRUE(hal_test::logged("libHAL", "error ioctl PWM_MIREL_REQUEST, ret = -2"));
}

TEST_F(MotorPwm, MotorsReceiveZeroWhileUsbPowerIsPresent)
{
    init();
    // The monitor is filled in by hand, with its mutex ready before the flag says so.
    ASSERT_EQ(sup_mutex_init(&hal->vbus_monitor.mutex, 0), 0);
    hal->vbus_monitor.initialized = 1;
    hal->vbus_monitor.value = 1;
    hal->HAL_command.command.type = HAL_MOTOR_RUN;
    for (int i = 0; i < 4; i++)
        hal->HAL_command.command.speeds[i] = 300;
    EXPECT_EQ(HAL_send(hal.get()), 0);
    // The run asked for 300 on every motor, so the zeros come from the USB power check in the send
    // cycle.
    EXPECT_EQ(pwm.last(PWM_MIREL_SET_RATIOS), Words(4, ratio(0)));
    // Lowered before the mutex is destroyed, so the monitor is never marked ready without a valid
    // mutex.
    hal->vbus_monitor.initialized = 0;
    sup_mutex_destroy(&hal->vbus_monitor.mutex);
}

} // namespace
