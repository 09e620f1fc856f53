/*
 * Tests the vision feature in layers. VisionFrame calls the per-frame step by hand with chosen
 * navigation values, ticks and times, and checks the attitude handed to the engine. VisionThread
 * runs the thread handler on a device that cannot deliver. VisionPipeline starts the whole
 * pipeline on a fake camera, and VisionDriver adds the property daemon, through which the bridge
 * state starts and stops it. The outcome is read from the fake engine, system properties, the log
 * and the behaviour inbox, mostly by polling, as the work happens on other threads.
 */
#include "vision.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "behaviour_inbox.h"
#include "command_line.h"
#include "emulator.h"
#include "eventually.h"
#include "fake_engine.h"
#include "fake_v4l2.h"
#include "kutils/propmon.h"
#include "kutils/sys_prop.h"
#include "platform_threads.h"
#include "vision_dump.h"
#include "vision_snapshot.h"
#include "vision_threads.h"

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the daemon
// inherits the environment of the test.
extern char **environ;

namespace
{

using namespace std::chrono_literals;
using testing_drivers::logged_containing;

std::string property(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "");
    return value;
}

TEST(VisionRate, PropertyGivesThePeriod)
{
    testing_drivers::start_platform_threads();
    struct Case {
        const char *value;
        int32_t period;
    };
    // The period is 1000 / rate in whole milliseconds: 15 gives 66 and 1000 gives 1. Text, a
    // negative rate and 1001 give 0, the same as no setting.
    const Case cases[] = {{nullptr, 0}, {"abc", 0},  {"-5", 0},
                          {"15", 66},   {"1000", 1}, {"1001", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        sys_prop_set(VISION_FPS_PROPERTY, c.value != nullptr ? c.value : "");
        EXPECT_EQ(VISION_Frame_Period_Ms(), c.period);
    }
    EXPECT_TRUE(logged_containing("rezodadavo", "Invalid value of vision_fps (abc)"));
}

// One frame through the per-frame step, on buffers the test owns.
class VisionFrame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        fake_engine::reset();
        // The increments of a frame are taken against the frame before it, so history left by
        // another test would show up in the first result.
        VISION_Reset_Frame_History();
        int error = 1;
        context = VISION_New(nullptr, &error);
        ASSERT_NE(context, nullptr);
        // The context normally gets its buffers from the camera. Here it has a single one, owned
        // by the fixture, and each call processes index 0.
        buffers[0].data = frame.data();
        context->device.buffers = buffers;
        context->device.nb_buffers = 1;
    }
    void TearDown() override
    {
        // The dump option is global to the process. A test that ended early would otherwise leave
        // the next one dumping its frames.
        commandLine_data.vcam_frames_dump = 0;
        VISION_Dump_Reset();
        // The buffers belong to the fixture, so they are taken out of the context before it is
        // deleted.
        context->device.buffers = nullptr;
        VISION_Delete(&context);
    }
    // Feeds one frame and returns the attitude made for it. The gyro sums for y and z are two and
    // three times that of x, so a mixed-up axis gives a wrong number. The result is a reference
    // into the engine's attitudes and not a copy, so read it before calling this again.
    const AttitudeEntry &process(float height, float gyro_x, int tick, uint32_t ms)
    {
        const float values[7] = {height, 0.1f, 0.2f, 0.3f, gyro_x, 2 * gyro_x, 3 * gyro_x};
        fake_engine::set_navdata(values);
        fake_engine::set_navdata_tick(tick);
        // Splits milliseconds into seconds and microseconds: 1066 becomes 1 s and 66000 us.
        buffers[0].timestamp = {ms / 1000, (ms % 1000) * 1000};
        vision_optical_flow_process(context, 0);
        return *VIS2_Attitude_GetAttitude(context->engine.attitudes, 0);
    }

    std::vector<uint8_t> frame = std::vector<uint8_t>(VISION_WIDTH * VISION_HEIGHT * 2, 128);
    HAL_v4l2_utils_buffer_t buffers[1]{};
    VISION_context_t *context = nullptr;
};

TEST_F(VisionFrame, HeightWordIsMillimetresWithAFloorOf50)
{
    // 0.01 m is 10 mm and is raised to the floor of 50, while 1.5 m passes as 1500.
    EXPECT_EQ(process(0.01f, 0, 1, 1000).heightMm, 50);
    EXPECT_EQ(process(1.5f, 0, 2, 1066).heightMm, 1500);
    EXPECT_EQ(fake_engine::vision_data_count(), 2);
}

TEST_F(VisionFrame, RotationWordsFollowTheGyroSumsFromTheSecondFrame)
{
    const AttitudeEntry &first = process(1, 0.5f, 100, 1000);
    // The first two words are swapped against the order of the input: word 0 takes the 0.2 and
    // word 1 the 0.1.
    EXPECT_FLOAT_EQ(first.angles[0], 0.2f); // pitch
    EXPECT_FLOAT_EQ(first.angles[1], 0.1f); // roll
    // There is no earlier frame to subtract, so the first one reports no rotation.
    EXPECT_EQ(first.increments[0], 0.0f);
    EXPECT_EQ(first.increments[1], 0.0f);
    EXPECT_EQ(first.timestampMs, 1000u);
    // 40 ms and 8 ticks later: each tick counts 5 ms of rotation.
    const AttitudeEntry &second = process(1, 0.9f, 108, 1040);
    // The x sum grew from 0.5 to 0.9, so the increment is 0.4 * 0.005 = 0.002, where 0.005 s is 40
    // ms divided by 8 ticks. It lands in word 1, and y, which grew by 0.8, in word 0: the same
    // swap as for the angles.
    EXPECT_NEAR(second.increments[1], 0.4f * 0.005f, 1e-6);
    EXPECT_NEAR(second.increments[0], 0.8f * 0.005f, 1e-6);
    EXPECT_NEAR(second.increments[2], 1.2f * 0.005f, 1e-6);
}

TEST_F(VisionFrame, FramesWithoutAControlTickBetweenThemTurnByNothing)
{
    process(1, 0.5f, 100, 1000);
    process(1, 0.9f, 108, 1040);
    // The engine has not stepped since: its sums are where they were.
    const AttitudeEntry &still = process(1, 0.9f, 108, 1080);
    for (float increment : still.increments)
        EXPECT_EQ(increment, 0.0f);
    // Once it steps again, the rotation counts from the scale the last ticks gave.
    const AttitudeEntry &moved = process(1, 1.3f, 116, 1120);
    // 0.4 is the step from 0.9 to 1.3. The repeated frame in between neither adds to it nor takes
    // away from it.
    EXPECT_NEAR(moved.increments[1], 0.4f * 0.005f, 1e-6);
}

TEST_F(VisionFrame, TheDumpOptionCountsDownDumpsThenGivesTheFramesBack)
{
    testing_drivers::clear_log();
    commandLine_data.vcam_frames_wait = 10;
    commandLine_data.vcam_frames_dump = 5;
    // Marks the first image byte, so that the check of the file can tell where the picture starts
    // behind the attitude.
    frame[0] = 7;
    // Sixteen frames: 0 to 9 count down, 10 to 14 are dumped, and 15 closes the dump. Sum, tick
    // and time all follow from i, which lets a line in the files be traced back to its frame.
    for (int i = 0; i < 16; i++)
        process(1, 0.1f * static_cast<float>(i + 1), 100 + 8 * i,
                1000 + 40 * static_cast<uint32_t>(i));
    // Nothing reached the engine while the option held; the next frame does.
    EXPECT_EQ(fake_engine::vision_data_count(), 0);
    EXPECT_EQ(commandLine_data.vcam_frames_dump, 0);
    process(1, 2, 300, 2000);
    EXPECT_EQ(fake_engine::vision_data_count(), 1);

    auto lines = testing_drivers::logged("rezodadavo");
    auto count = [&](const std::string &part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("!!! Begin dump in "), 10);
    EXPECT_TRUE(
        testing_drivers::logged_containing("rezodadavo", "!!! Begin dump in 10 frames !!!"));
    EXPECT_TRUE(testing_drivers::logged_containing("rezodadavo", "!!! Begin dump in 1 frames !!!"));
    EXPECT_EQ(count("!!! Dumping 5 frames !!!"), 1);
    EXPECT_EQ(count("!!! End video !!!"), 1);

    const auto &board = testing_drivers::platform_board();
    std::string video = board.read("/tmp/vid+att_w160_h120.yuyv422");
    // Each dumped frame is an attitude entry followed directly by the image, at two bytes per
    // pixel.
    const size_t record = sizeof(AttitudeEntry) + VISION_WIDTH * VISION_HEIGHT * 2;
    ASSERT_EQ(video.size(), 5 * record);
    AttitudeEntry first;
    memcpy(&first, video.data(), sizeof first);
    // 1000 + 40 * 10: the first record is the frame after the ten that counted down.
    EXPECT_EQ(first.timestampMs, 1400u); // frame 10
    EXPECT_EQ(video[sizeof(AttitudeEntry)], 7);
    std::istringstream text(board.read("/tmp/verifAtt"));
    std::string header, line;
    std::getline(text, header);
    EXPECT_EQ(header.rfind("cur_sum_gyro_x cur_sum_gyro_y", 0), 0u);
    std::getline(text, line);
    // Frame 10 and frame 9 before it: gyro sums, ticks, times.
    std::istringstream fields(line);
    // Frame 10 has the x sum 0.1 * 11 = 1.1, tick 100 + 80 = 180 and time 1400; frame 9 has 1.0,
    // 172 and 1360. In each pair the current frame comes before the previous one.
    const double expected[] = {1.1, 2.2, 3.3, 1.0, 2.0, 3.0, 180, 172, 1400, 1360};
    for (double e : expected) {
        double v = -1;
        fields >> v;
        EXPECT_NEAR(v, e, 1e-5);
    }
    int rest = 0;
    while (std::getline(text, line))
        rest++;
    // Five frames were dumped and the first line has been read already.
    EXPECT_EQ(rest, 4);
}

// The vision thread on a device that never gives a frame: every take fails at once.
TEST(VisionThread, SevenFailedFramesPostOneDefectiveCameraMessage)
{
    testing_drivers::start_platform_threads();
    media_test::BehaviourInbox inbox;
    int error = 1;
    VISION_context_t *context = VISION_New(inbox.context(), &error);
    ASSERT_NE(context, nullptr);
    HAL_v4l2_utils_device_t none{}; // neither a capture nor an output device
    ASSERT_EQ(sup_mutex_init(&none.mutex, 0), 0);
    // The real device is kept aside and put back before the context is deleted, so that the
    // deletion meets the device the context was created with.
    HAL_v4l2_utils_device_t *device = context->client.device;
    context->client.device = &none;
    // Set by hand because VISION_Start is not called; the handler runs here on a plain thread
    // until the state changes to stopping.
    context->state = VISION_STATE_RUNNING;
    testing_drivers::clear_log();
    auto count = [](const char *part) {
        auto lines = testing_drivers::logged("VISION");
        return std::count_if(lines.begin(), lines.end(), [part](const std::string &l) {
            return l.find(part) != std::string::npos;
        });
    };
    std::thread vision(VISION_ThreadHandler, context);
    // Waits beyond the seventh failure on purpose: with nine in the log, a message repeated on
    // each later failure would have been posted and counted below.
    EXPECT_TRUE(testing_board::eventually([&] { return count("Failed to get a frame") >= 9; }));
    context->state = VISION_STATE_STOPPING;
    vision.join();
    int reports = 0;
    while (auto m = inbox.next(0))
        reports += m->sender == BEHAVIOUR_SENDER_VISION && m->id == VISION_MSG_DEFECTIVE_CAMERA;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(count("Reporting defective sensor."), 1);
    context->client.device = device;
    sup_mutex_destroy(&none.mutex);
    VISION_Delete(&context);
}

// The pipeline on the fake camera.
class VisionPipeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        fake_engine::reset();
        VISION_Reset_Frame_History();
        board().write("/tmp/run/init/etron_started", "");
        int error = 1;
        context = VISION_New(inbox.context(), &error);
        ASSERT_NE(context, nullptr);
    }
    // The context is deleted here and not left to the destructors, while the camera and the inbox
    // it works with still exist.
    void TearDown() override { VISION_Delete(&context); }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }

    media_test::BehaviourInbox inbox;
    sim_devices::FakeV4l2 camera{VISION_CAMERA_PATH, VISION_SNAPSHOT_FORMAT_WORD};
    VISION_context_t *context = nullptr;
};

TEST_F(VisionPipeline, StartsOnTheCameraAndStops)
{
    camera.run_clock(5);
    ASSERT_EQ(VISION_Start(context), 0);
    ASSERT_TRUE(testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "on"; }));
    EXPECT_TRUE(testing_board::eventually([] { return fake_engine::vision_data_count() >= 3; }));
    // A second start is no error: it returns 0, writes the log line and leaves the running
    // pipeline alone.
    EXPECT_EQ(VISION_Start(context), 0);
    EXPECT_TRUE(logged_containing("VISION", "Vision is already running."));
    EXPECT_EQ(VISION_Stop(context), 0);
    EXPECT_EQ(property(VISION_STATE_PROPERTY), "off");
    EXPECT_FALSE(camera.streaming());
}

TEST_F(VisionPipeline, RateOptionProcessesOneFramePerSlot)
{
    sys_prop_set(VISION_FPS_PROPERTY, "15");
    camera.run_clock(5);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(VISION_Start(context), 0);
    ASSERT_TRUE(testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "on"; }));
    // A loaded machine may take long for the first frame; the bound is on frames per slot.
    EXPECT_TRUE(
        testing_board::eventually([] { return fake_engine::vision_data_count() >= 1; }, 20000));
    std::this_thread::sleep_for(300ms);
    int processed = fake_engine::vision_data_count();
    VISION_Stop(context);
    // The time runs from before the start until after the stop, so the bound is never too tight.
    // 300 ms, for example, would allow 300 / 66 + 1 = 5 frames, the extra one for a slot that has
    // only begun.
    auto slots = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - begin)
                         .count() /
                     66 +
                 1;
    EXPECT_LE(processed, slots);
}

TEST_F(VisionPipeline, MissingCameraSetsTheErrorState)
{
    sim_devices::FakeV4l2 *none = nullptr;
    (void)none;
    // The device itself exists, but setting its format fails. The start still returns 0, because
    // the camera is opened later on the vision thread; the failure is seen only in the state
    // property and the log.
    camera.fail_with(VIDIOC_S_FMT, EIO);
    ASSERT_EQ(VISION_Start(context), 0);
    ASSERT_TRUE(
        testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "error"; }));
    EXPECT_TRUE(logged_containing("VISION", "failed to open '/dev/vertical_camera'"));
    VISION_Stop(context);
}

// The driver thread with the property daemon.
class VisionDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        testing_drivers::start_platform_threads();
        fake_engine::reset();
        VISION_Reset_Frame_History();
        board().write("/tmp/run/init/etron_started", "");
        char *argv[] = {const_cast<char *>(PROPD_PATH), nullptr};
        ASSERT_EQ(posix_spawn(&daemon, PROPD_PATH, nullptr, nullptr, argv, environ), 0);
        // The daemon needs some time before it accepts clients. A monitor that can be created
        // shows that it is ready, and the driver is made only after that.
        ASSERT_TRUE(testing_board::eventually(
            [] {
                propmon *monitor = propmon_new();
                propmon_destroy(monitor);
                return monitor != nullptr;
            },
            20000));
        int error = 1;
        context = VISION_Driver_New(inbox.context(), &error);
        ASSERT_NE(context, nullptr);
        camera.run_clock(5);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, so neither the context nor the
        // daemon can be taken for granted.
        if (context != nullptr)
            VISION_Driver_Delete(&context);
        // The check matters: kill with -1 would signal every process the user may reach.
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            // Collects the ended daemon, so that no zombie stays behind and the next test starts
            // its own after this one is gone.
            waitpid(daemon, nullptr, 0);
        }
    }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }

    media_test::BehaviourInbox inbox;
    sim_devices::FakeV4l2 camera{VISION_CAMERA_PATH, VISION_SNAPSHOT_FORMAT_WORD};
    VISION_context_t *context = nullptr;
    pid_t daemon = -1;
};

TEST_F(VisionDriver, BridgeReadinessStartsAndStopsThePipeline)
{
    sys_prop_set(VISION_ETRON_PROPERTY, "ready");
    ASSERT_EQ(VISION_Driver_Start(context), 0);
    ASSERT_TRUE(testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "on"; }));
    sys_prop_set(VISION_ETRON_PROPERTY, "off");
    ASSERT_TRUE(testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "off"; }));
    EXPECT_EQ(context->state, VISION_STATE_STOPPED);
    // Read once the pipeline has stopped, so the frames counted past this value must come from the
    // second start.
    int before = fake_engine::vision_data_count();
    sys_prop_set(VISION_ETRON_PROPERTY, "ready");
    ASSERT_TRUE(testing_board::eventually([] { return property(VISION_STATE_PROPERTY) == "on"; }));
    EXPECT_TRUE(testing_board::eventually(
        [before] { return fake_engine::vision_data_count() > before + 2; }, 20000));
}

TEST_F(VisionDriver, StopReturnsPromptlyWhileTheBridgeNeverChanges)
{
    sys_prop_set(VISION_ETRON_PROPERTY, "booting");
    ASSERT_EQ(VISION_Driver_Start(context), 0);
    // Stopping earlier might catch the driver before it waits for a property change, and that wait
    // is what the stop has to interrupt.
    ASSERT_TRUE(testing_board::eventually(
        [this] { return context->driver_state == VISION_DRIVER_MONITORING; }));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(VISION_Driver_Stop(context), 0);
    // The bridge property stays at "booting", so nothing but the stop request itself can end the
    // wait within the second.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(context->driver_state, VISION_DRIVER_IDLE);
}

} // namespace
