// The threads "hal" and "nimbral" running for real: their stop command must be the motors'
// last. Real-time threads: CTest runs these cases one at a time.
#include <algorithm>
#include <atomic>
#include <thread>

#include "Sources/Motors/hal_pwm_mirel.h"
#include "Sources/Motors/hal_vkm4_pwm.h"
#include "acqcon_fixture.h"
#include "eventually.h"
#include "fake_gpio.h"
#include "fake_pwm.h"

namespace
{

using testing_board::eventually;
using Words = std::vector<uint32_t>;

constexpr uint16_t order[4] = {1, 2, 0, 3};
constexpr int fault_line = 17;
const Words zero_ratios(4, 0x00090000u);

class AcqconRunning : public Acqcon
{
  protected:
    void SetUp() override
    {
        Acqcon::SetUp();
        ASSERT_EQ(HAL_PWM_mirel_init(&hal, "/dev/pwm", 0, order, fault_line), 0);
        pwm.clear();
    }
    size_t motor_writes() const
    {
        size_t n = 0;
        for (const auto &r : pwm.requests())
            n += r.request == PWM_MIREL_SET_RATIOS ? 1 : 0;
        return n;
    }

    sim_devices::FakePwm pwm;
    testing_drivers::FakeGpio gpio;
};

TEST_F(AcqconRunning, TheStopCommandReachesTheMotorsBeforeTheJoinsAndStaysTheLast)
{
    std::atomic<bool> hold{false}, held{false}, release{false};
    fake_engine::on_compute([&](HAL_acquisition_t *, HAL_command_t *command) {
        HAL_motor_command_set_type(&command->command, HAL_MOTOR_RUN);
        for (int i = 0; i < 4; i++)
            command->command.speeds[i] = 500;
        if (!hold.load())
            return;
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_EQ(ACQCON_Start(&c), ACQCON_OK);
    EXPECT_EQ(c.state.load(), ACQCON_STATE_RUNNING);
    ASSERT_TRUE(eventually([&] { return motor_writes() >= 2; }));
    EXPECT_NE(pwm.last(PWM_MIREL_SET_RATIOS), zero_ratios);

    // A cycle caught inside its engine step while the stop comes: the stop waits for the step,
    // whose command it must not send half-written, and no step sends after it.
    hold.store(true);
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    std::thread stopper([&] { EXPECT_EQ(ACQCON_Stop(&c), ACQCON_OK); });
    EXPECT_TRUE(eventually(
        [&] { return testing_drivers::logged_containing("HAL_NIMBRAL", "Stop acqon thread"); }));
    release.store(true);
    stopper.join();

    auto requests = pwm.requests();
    auto stop = std::find_if(requests.begin(), requests.end(), [](const auto &r) {
        return r.request == PWM_MIREL_SET_RATIOS && r.words == zero_ratios;
    });
    ASSERT_NE(stop, requests.end()) << "no stop command";
    for (auto r = stop; r != requests.end(); ++r) {
        if (r->request == PWM_MIREL_SET_RATIOS) {
            EXPECT_EQ(r->words, zero_ratios) << "a motor write after the stop command";
        }
    }
    EXPECT_EQ(gpio.level(fault_line), 1); // the stop type drives the fault line
    EXPECT_EQ(hal.HAL_command.command.type, HAL_MOTOR_STOP);
    EXPECT_EQ(static_cast<uint32_t>(hal.HAL_command.HAL_leds_command), 0xFFFFFFFFu);
    EXPECT_EQ(c.state.load(), ACQCON_STATE_STOPPED);
    EXPECT_EQ(ACQCON_nimbral_Thread_Id, nullptr);
    for (const char *line : {"Stop acqon thread", "Stop BLDC", "Stop HAL",
                             "Stopping thread Nimbral...", "Stopping thread HAL..."})
        EXPECT_TRUE(testing_drivers::logged_containing("HAL_NIMBRAL", line)) << line;
}

} // namespace
