/*
 * Exercises the ultrasound driver against a fake device, from init and settings to published
 * samples. Most tests leave the ultrasound thread unresumed and run its steps by hand in the order
 * command, check, process, launch, so each result is deterministic. A recording launched by one
 * wake-up is processed by the next, which is why expected statuses lag the launches by one row.
 * The UsThread tests run the real thread to check its pacing and its end.
 */
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "fake_gpio.h"
#include "fake_ultra_snd.h"
#include "hal_cycle.h"
#include "tests/hal_test_env.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "ozl/ozl_dev.h"

namespace
{

using namespace std::chrono_literals;
using testing_drivers::FakeGpio;

constexpr int voltage_gpio = 42;
// In samples: 600 x 340 / (2 x 132300) gives an altitude of about 0.771 m.
constexpr uint16_t echo_begin = 600;

/* Silence with one strong echo, well above both curves at that range. */
std::vector<uint16_t> echo_recording()
{
    std::vector<uint16_t> samples(4096, 0);
    for (int i = echo_begin; i < echo_begin + 40; i++)
        samples[i] = 1000;
    return samples;
}

using testing_board::eventually;

// Holds one HAL context at 200 cycles a second and a fake device. Init creates the ultrasound
// thread, but it stays suspended unless a test resumes it and sets running.
class UsDevice : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        HAL_struct_init(&hal, 200);
    }
    void TearDown() override
    {
        /* A thread never resumed waits for its resume: end it there so the free can join it. */
        if (hal.nb_ultrasound > 0 && !running)
            sup_thread_kill(us()->thread);
        HAL_free(&hal);
    }

    // A gpio of -1 means no voltage line; wanted is the recording rate asked for, per second.
    int init(int gpio = -1, uint32_t wanted = 32)
    {
        return HAL_RV9I_us_init(&hal, HAL_ULTRA_SND_PATH, wanted, 200, 16, gpio, 6, 5000,
                                "thread_us", 1);
    }
    HAL_ultrasound_ctx *us() { return &hal.ultrasound_tab[0]; }

    // Writes the pending command without command_mutex, which is sound only while the ultrasound
    // thread is not running.
    void command(uint32_t word, uint8_t mode = 0)
    {
        us()->command.command = word;
        us()->command.mode = mode;
    }

    /* One wake-up of the ultrasound thread, run here step by step; the sample the next cycle
     * would copy. */
    HAL_acquisition_t wake()
    {
        // The command comes before the check and the launch, so a stop prevents the next launch
        // while the recording already launched is still processed.
        HAL_ultrasound_set_command(us());
        // 0 also covers the case where nothing was launched; processing then publishes the invalid
        // status.
        if (us()->ops.check_adc(us()) == 0) {
            EXPECT_EQ(HAL_ultrasound_process(us()), 0);
        }
        EXPECT_EQ(HAL_ultrasound_launch_acquisition(us()), 0);
        HAL_acquisition_t sample{};
        EXPECT_EQ(HAL_ultrasound_fill_acquisition(us(), &sample), 0);
        return sample;
    }

    sim_devices::FakeUltraSnd device;
    HAL_context_t hal;
    bool running = false;
};

TEST_F(UsDevice, RecordingLengthIsThePowerOfTwoBelowOneMeasurementPeriod)
{
    // The result is strictly below n, so 4096 gives 2048, except that 1 and 0 give themselves. At
    // 32 recordings a second, 132300 / 32 = 4134 samples fit in a period, hence 4096.
    const struct {
        uint32_t n;
        uint16_t samples;
    } lengths[] = {{4134, 4096}, {4096, 2048}, {4097, 4096}, {5, 4},
                   {3, 2},       {2, 1},       {1, 1},       {0, 0}};
    for (const auto &c : lengths) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(HAL_RV9I_us_nb_samples(c.n), c.samples);
    }

    ASSERT_EQ(init(), 0);
    EXPECT_EQ(us()->nb_samples, 4096);
    // Two bytes per sample.
    EXPECT_EQ(device.buffer_bytes(), 8192u);
    // 200 / 32 = 6.25 is rounded up to 7 cycles, and 200 / 7 leaves 28 recordings a second. The
    // maximum stays at the 32 asked for.
    EXPECT_EQ(us()->divider, 7u);
    EXPECT_EQ(us()->frequency, 28u);
    EXPECT_EQ(us()->max_frequency, 32u);
    EXPECT_EQ(us()->max_shift, 69);
    EXPECT_EQ(us()->adc_frequency, 132300u);
    /* Both curves start above the 10-bit range: no echo in the transmitter's own ringing. */
    const struct {
        int curve;
        int flat_samples;
    } curves[] = {{0, 336}, {1, 271}};
    for (const auto &c : curves) {
        SCOPED_TRACE(c.curve);
        const uint16_t *curve = us()->threshold_tab_array[c.curve];
        for (int i = 0; i < c.flat_samples; i++)
            ASSERT_EQ(curve[i], 1125) << i;
        EXPECT_LT(curve[c.flat_samples], 1125);
        // Past the flat part a curve may stay level or fall but not rise again.
        for (int i = 1; i < 4096; i++)
            ASSERT_LE(curve[i], curve[i - 1]) << i;
    }
    EXPECT_EQ(us()->threshold_tab, us()->threshold_tab_array[0]);
}

TEST_F(UsDevice, FrequencyStaysWithinTheMaximumAndRescalesTheShift)
{
    ASSERT_EQ(init(), 0);
    // Each row starts from the state left by the row before, and a refused row repeats it.
    // Truncation adds up: 69 becomes 77 at 25, then 68 rather than 69 on the return to 28, and so
    // 68 x 28 = 1904 at 1.
    const struct {
        uint32_t wanted;
        int result;
        uint32_t divider, frequency;
        int32_t max_shift;
    } steps[] = {
        {40, -EIO, 7, 28, 69},                     /* 200 / 5 = 40 is above 32 */
        {25, 0, 8, 25, 77},                        /* 69 x 28 / 25 */
        {0, -EIO, 8, 25, 77},  {32, 0, 7, 28, 68}, /* 77 x 25 / 28 */
        {1, 0, 200, 1, 1904},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.wanted);
        command(HAL_US_CMD_FREQUENCY);
        us()->command.frequency = s.wanted;
        EXPECT_EQ(HAL_ultrasound_set_command(us()), s.result);
        EXPECT_EQ(us()->divider, s.divider);
        EXPECT_EQ(us()->frequency, s.frequency);
        EXPECT_EQ(us()->max_shift, s.max_shift);
    }
    EXPECT_TRUE(hal_test::logged("libHAL", "wanted frequency (40) superior to max frequency (32)"));
}

TEST_F(UsDevice, ModeOneDiscardsTwoTransitionRecordingsWhereTheVoltageChanges)
{
    // With a GPIO, mode 1 first sends two recordings of 64 pulses while the voltage settles, then
    // goes on with 8. The first status after the switch is 0 because that wake-up still processes
    // a 16-pulse recording; the two 64-pulse ones then publish 1. Without a GPIO, or when the mode
    // keeps its voltage, no recording is discarded.
    const struct {
        const char *name;
        int gpio;
        uint8_t mode;
        std::vector<uint32_t> statuses; /* after the switch */
        std::vector<uint8_t> pulses;    /* every start, from the first one */
        int level;
    } cases[] = {
        {"mode 1", voltage_gpio, 1, {0, 1, 1, 0, 0}, {16, 16, 64, 64, 8, 8, 8}, 1},
        {"mode 0", voltage_gpio, 0, {0, 0, 0, 0, 0}, {16, 16, 16, 16, 16, 16, 16}, 0},
        {"mode 1 without GPIO", -1, 1, {0, 0, 0, 0, 0}, {16, 16, 8, 8, 8, 8, 8}, -1},
    };
    FakeGpio gpio;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A device path of its own gives each case a separate pulse history; this device hides the
        // fixture's.
        sim_devices::FakeUltraSnd device("/dev/ultra_snd_" + std::to_string(&c - cases));
        ASSERT_EQ(HAL_RV9I_us_init(&hal, ("/dev/ultra_snd_" + std::to_string(&c - cases)).c_str(),
                                   32, 200, 16, c.gpio, 6, 5000, "thread_us", 1),
                  0);
        HAL_ultrasound_ctx *u = &hal.ultrasound_tab[hal.nb_ultrasound - 1];
        // One more than the seven launches of a case, so no launch runs out of echoes.
        for (int k = 0; k < 8; k++)
            device.queue_recording(echo_recording());
        if (c.gpio >= 0) {
            EXPECT_EQ(gpio.mode(c.gpio), OZL_GPIO_OUTPUT_HIGH);
            // Init leaves the line at the level of mode 0.
            EXPECT_EQ(gpio.level(c.gpio), 0);
        }
        // The same steps as wake, on this case's context, returning the published status.
        auto run = [&] {
            HAL_ultrasound_set_command(u);
            if (u->ops.check_adc(u) == 0) {
                EXPECT_EQ(HAL_ultrasound_process(u), 0);
            }
            EXPECT_EQ(HAL_ultrasound_launch_acquisition(u), 0);
            return u->result.us_status;
        };
        u->command.command = HAL_US_CMD_START;
        EXPECT_EQ(run(), HAL_US_STATUS_INVALID); /* nothing was launched yet */
        EXPECT_EQ(run(), HAL_US_STATUS_NO_ECHO); /* nothing to match it with */
        u->command.command = HAL_US_CMD_MODE;
        u->command.mode = c.mode;
        std::vector<uint32_t> statuses;
        // Status 0 right after the discarded recordings shows that matching still has an earlier
        // list to compare with.
        for (size_t k = 0; k < c.statuses.size(); k++)
            statuses.push_back(run());
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(device.pulses(), c.pulses);
        // The curve follows the mode, with or without a GPIO.
        EXPECT_EQ(u->threshold_tab, u->threshold_tab_array[c.mode]);
        // The sound travels down and back, hence the division by 2.
        EXPECT_NEAR(u->result.altitude, echo_begin * 340.0 / (2 * 132300), 1e-4);
        if (c.gpio >= 0) {
            EXPECT_EQ(gpio.level(c.gpio), c.level);
        }
        // The thread was never resumed, so it is ended before the free joins it; the next case
        // reuses the context.
        sup_thread_kill(u->thread);
        HAL_free(&hal);
    }
}

TEST_F(UsDevice, RefusedSettingsChangeNothing)
{
    FakeGpio gpio;
    ASSERT_EQ(init(voltage_gpio), 0);
    // The lambdas capture nothing, so they convert to plain function pointers and take the context
    // as their argument.
    const struct {
        const char *name;
        int (*apply)(HAL_ultrasound_ctx *);
        int result;
        const char *message;
    } cases[] = {
        {"mode 2", [](HAL_ultrasound_ctx *u) { return HAL_RV9I_us_set_mode(u, 2); }, -EIO,
         "HAL_RV9I_us_set_mode: error argument"},
        {"voltage 2", [](HAL_ultrasound_ctx *u) { return HAL_RV9I_us_set_voltage_mode(u, 2); }, -5,
         "HAL_RV9I_us_set_voltage_mode : error argument"},
        {"curve 2", [](HAL_ultrasound_ctx *u) { return HAL_RV9I_us_set_threshold_curve(u, 2); },
         -EIO, "index_threshold_array argument overflow"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.apply(us()), c.result);
        EXPECT_TRUE(hal_test::logged("libHAL", c.message));
        // No curve may be left pending, nor the voltage line moved, by a refused setting.
        EXPECT_EQ(us()->next_threshold_tab, nullptr);
        EXPECT_EQ(gpio.level(voltage_gpio), 0);
    }
    // A setting could also be held back until a later launch, so two wake-ups are run: both still
    // send 16 pulses on curve 0.
    command(HAL_US_CMD_START);
    wake();
    wake();
    EXPECT_EQ(device.pulses(), (std::vector<uint8_t>{16, 16}));
    EXPECT_EQ(us()->threshold_tab, us()->threshold_tab_array[0]);
}

TEST_F(UsDevice, StoppedDevicePublishesRecordingsWithoutNewData)
{
    ASSERT_EQ(init(), 0);
    device.queue_recording(echo_recording());
    // The rows are consecutive wake-ups. A start launches at once but has nothing to process, so
    // it publishes invalid; the stop row launches nothing yet still publishes the recording
    // launched by the row before. After the second start the sequence begins again.
    const struct {
        uint32_t command;
        int starts;       /* after the wake-up */
        uint32_t status;  /* published by it */
        bool new_measure; /* status bit of the sample */
    } wakes[] = {
        {0, 0, HAL_US_STATUS_INVALID, false},
        {0, 0, HAL_US_STATUS_INVALID, false},
        {HAL_US_CMD_START, 1, HAL_US_STATUS_INVALID, false},
        /* the recording launched before the stop, the first with echoes */
        {HAL_US_CMD_STOP, 1, HAL_US_STATUS_NO_ECHO, true},
        {0, 1, HAL_US_STATUS_INVALID, false},
        {0, 1, HAL_US_STATUS_INVALID, false},
        {HAL_US_CMD_START, 2, HAL_US_STATUS_INVALID, false},
        {0, 3, HAL_US_STATUS_NO_ECHO, true}, /* silence */
    };
    for (const auto &w : wakes) {
        SCOPED_TRACE(&w - wakes);
        command(w.command);
        // On wake-ups that start nothing, an extra check beforehand must return 0 too, not the 1
        // of a missing recording.
        if (device.starts() == w.starts) {
            EXPECT_EQ(HAL_RV9I_us_checking_adc(us()), 0);
        }
        HAL_acquisition_t sample = wake();
        EXPECT_EQ(device.starts(), w.starts);
        EXPECT_EQ(sample.HAL_ultrasound_SI.us_status, w.status);
        // A recording without a matched echo still counts as a new measure; an invalid one does
        // not.
        EXPECT_EQ((sample.status & HAL_STATUS_ULTRASOUND) != 0, w.new_measure);
        // Invalid results carry zeros, not the values of the last good recording.
        if (w.status == HAL_US_STATUS_INVALID) {
            EXPECT_EQ(sample.HAL_ultrasound_SI.altitude, 0.0f);
            EXPECT_EQ(sample.HAL_ultrasound_SI.nb_echoes, 0);
        }
    }
}

TEST_F(UsDevice, MissingRecordingIsReportedAndTheCycleGoesOn)
{
    ASSERT_EQ(init(), 0);
    command(HAL_US_CMD_START);
    wake();
    /* The recording launched is read before it has come: no data, and the next one is launched. */
    auto *dev = static_cast<HAL_RV9I_us_device_t *>(us()->device);
    // Reads the recording directly from the device, so that the driver's own check finds it gone.
    ASSERT_EQ(ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_READ_ADC, dev->adc_buffer), 0);
    EXPECT_EQ(HAL_RV9I_us_checking_adc(us()), 1);
    // The failed check ended the wait, so a second one has nothing pending and succeeds.
    EXPECT_EQ(HAL_RV9I_us_checking_adc(us()), 0);
    device.fail(HAL_ULTRA_SND_START, EIO);
    EXPECT_EQ(HAL_RV9I_us_launch_adc(us()), -ESRCH);
    EXPECT_TRUE(hal_test::logged("libHAL", "libHAL's HAL_RV9I_us_launch_adc : error ioctl"));
    EXPECT_EQ(HAL_RV9I_us_checking_adc(us()), 0); /* nothing is pending after a failed launch */
}

TEST_F(UsDevice, InitFailuresAreReturned)
{
    EXPECT_EQ(HAL_RV9I_us_init(&hal, "/dev/missing", 32, 200, 16, -1, 6, 5000, "thread_us", 1),
              -ENOENT);
    EXPECT_TRUE(hal_test::logged("libHAL", "libHAL's HAL_RV9I_us_open() : error open driver"));
    // The device opens here, and the failure comes from the step after it.
    device.fail(HAL_ULTRA_SND_SET_BUFFER_SIZE, EIO);
    EXPECT_EQ(init(), -ESRCH);
    device.fail(HAL_ULTRA_SND_SET_BUFFER_SIZE, 0);
    /* No GPIO service: the voltage GPIO cannot be driven. */
    EXPECT_EQ(init(voltage_gpio), -6);
    // A refused init must not count a context, since the teardown would otherwise take it for a
    // live one.
    EXPECT_EQ(hal.nb_ultrasound, 0);
}

// A separator at the end of the text adds no empty part, so a line ending in a semicolon gives
// exactly its number of columns.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

TEST_F(UsDevice, DebugFileSpreadsEachCurveOverConsecutiveLines)
{
    testing_board::BoardTree board;
    const std::string path = "/data/ftp/internal_debug/Debug/current/test_us.txt";
    // The directory has to exist, as the debug init only opens the file.
    board.mkdir("/data/ftp/internal_debug/Debug/current");
    ASSERT_EQ(init(), 0);
    // 4097 is one point more than the 4096 samples; the last row fails on opening and must leave
    // debugging off as well.
    const struct {
        uint32_t points;
        const char *path;
        int result;
    } refused[] = {
        {0, path.c_str(), -EINVAL},
        {4097, path.c_str(), -EINVAL},
        {4, "/data/missing/test_us.txt", -E2BIG},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.points);
        EXPECT_EQ(HAL_ultrasound_debug_module_init(us(), r.points, r.path), r.result);
        EXPECT_EQ(us()->debug_enabled, 0);
    }
    // 4 points take samples 0, 1024, 2048 and 3072.
    ASSERT_EQ(HAL_ultrasound_debug_module_init(us(), 4, path.c_str()), 0);
    for (int k = 0; k < 6; k++)
        device.queue_recording(echo_recording());
    command(HAL_US_CMD_START);
    for (int k = 0; k < 6; k++)
        wake(); /* the first finds nothing launched and writes no line */
    // Kept as text now, because the context is freed before the file is read.
    const uint16_t *curve = us()->threshold_tab_array[0];
    const std::string thresholds[] = {std::to_string(curve[0]), std::to_string(curve[1024]),
                                      std::to_string(curve[2048]), std::to_string(curve[3072])};
    // Freed before the read, so that lines still buffered reach the file.
    sup_thread_kill(us()->thread);
    HAL_free(&hal);

    std::vector<std::string> lines = split(board.read(path), '\n');
    // The header and five lines, from six wake-ups.
    ASSERT_EQ(lines.size(), 6u);
    std::vector<std::string> header = split(lines[0], ';');
    // 1 number, 30 echoes of 4 columns and 7 result columns make 128.
    ASSERT_EQ(header.size(), 128u);
    EXPECT_EQ(header[0], "number_HAL_ultrasound");
    EXPECT_EQ(header[1], "list_echo_begin_us_0");
    EXPECT_EQ(header[120], "list_echo_decho_us_29");
    EXPECT_EQ(header[127], "curve_time");
    // 32768 is the curve start mark on a silent sample. It returns on the fifth line, since a
    // capture of 4 points lasts 4 lines. The altitude is the echo's begin sample.
    const struct {
        std::string adc;
        std::string time;
        std::string altitude;
    } points[] = {
        {"32768", "0", "0"}, /* no previous echo to match the first one with */
        {"0", "1024", "600"}, {"0", "2048", "600"},
        {"0", "3072", "600"}, {"32768", "0", "600"}, /* a new capture */
    };
    for (size_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        std::vector<std::string> f = split(lines[k + 1], ';');
        ASSERT_EQ(f.size(), 128u);
        EXPECT_EQ(f[0], std::to_string(k + 1));
        EXPECT_EQ(f[1], std::to_string(echo_begin));
        // The begin of the second echo slot.
        EXPECT_EQ(f[5], "0"); /* a single echo */
        EXPECT_EQ(f[122], "0");
        EXPECT_EQ(f[123], "1");
        EXPECT_EQ(f[124], points[k].altitude);
        EXPECT_EQ(f[125], points[k].adc);
        // The thresholds repeat with each capture of 4 points.
        EXPECT_EQ(f[126], thresholds[k % 4]);
        EXPECT_EQ(f[127], points[k].time);
    }
}

// Adds a cycle helper for tests in which the ultrasound thread really runs.
class UsThread : public UsDevice
{
  protected:
    /* One acquisition cycle; waits until the ultrasound thread is idle again. */
    void cycle()
    {
        // The read may wake the thread, which holds the record bit while it processes. Waiting for
        // the bit to clear keeps the start counts stable when the test looks at them.
        ASSERT_EQ(HAL_read(&hal, 0), 0);
        ASSERT_TRUE(
            eventually([&] { return (sup_flag_getvalue(&us()->flag) & HAL_US_FLAG_RECORD) == 0; }));
    }
};

TEST_F(UsThread, WakesEveryDividerCyclesAndEndsOnTheStopRequest)
{
    ASSERT_EQ(init(), 0);
    for (int k = 0; k < 4; k++)
        device.queue_recording(echo_recording());
    ASSERT_EQ(HAL_init(&hal, 2, HAL_DRDY_SYSFS), 0);
    // Tells the teardown that the thread runs and must be ended by HAL_free, not killed.
    running = true;
    // Given through the HAL command, which the cycle hands over to the ultrasound context.
    hal.HAL_command.HAL_ultrasound_command = HAL_US_CMD_START;
    std::vector<int> wakes;
    int published = 0;
    int starts = device.starts();
    // 30 cycles leave room for at least three launches 7 cycles apart.
    for (int n = 1; n <= 30; n++) {
        cycle();
        if (hal.HAL_acquisition_tab[0].status & HAL_STATUS_ULTRASOUND)
            published++;
        // A higher start count shows that this cycle's wake-up launched a recording.
        if (device.starts() != starts) {
            starts = device.starts();
            wakes.push_back(n);
        }
    }
    /* The first wake-up starts the device and finds nothing launched yet. */
    ASSERT_GE(wakes.size(), 3u);
    for (size_t k = 1; k < wakes.size(); k++)
        EXPECT_EQ(wakes[k] - wakes[k - 1], 7) << k;
    // Each wake-up after the first publishes the recording launched by the one before.
    EXPECT_EQ(published, static_cast<int>(wakes.size()) - 1);
    EXPECT_EQ(hal.HAL_acquisition_tab[0].HAL_ultrasound_SI.us_status, 0u);

    // Freed from another thread, so that a join that takes too long shows as a failed wait.
    auto freed = std::async(std::launch::async, [&] { HAL_free(&hal); });
    ASSERT_EQ(freed.wait_for(5s), std::future_status::ready);
    // The device is not started again while the thread ends.
    EXPECT_EQ(device.starts(), starts);
}

// The stop request is set before the thread first runs, so the thread has to notice it without a
// recording cycle.
TEST_F(UsThread, StopBeforeTheFirstWakeEndsTheThread)
{
    ASSERT_EQ(init(), 0);
    /* The stop request and its wake come while the thread is still starting up. */
    __atomic_store_n(&us()->stop_request, 1, __ATOMIC_RELEASE);
    sup_thread_handle thread = us()->thread;
    ASSERT_EQ(sup_thread_resume(thread), 0);
    // Keeps the teardown from killing a thread that has already been joined.
    running = true;
    auto ended = std::async(std::launch::async, [thread] { return sup_thread_delete(thread); });
    if (ended.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "thread_us did not end";
        // The future's destructor would wait for the stuck thread, so the process ends here at
        // once.
        std::_Exit(1);
    }
    EXPECT_EQ(ended.get(), 0);
}

} // namespace
