/*
 * Sends command messages to the behaviour handlers and checks what comes out: engine calls, links
 * to other features, log lines, messages posted onward and effects on the system. HandlerFixture
 * supplies the drone, the settings, the board tree and the recorded links; the fixtures here
 * choose the product and replace the system calls by recording ones. A command's direct effects
 * can be checked right after command(). Whatever it queues needs settle() to run it or drain() to
 * look at it.
 */
#include "behaviour_fixture.h"
#include "behaviour_outside.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Sources/Leds/hal_headlights_anim.h"
#include "Sources/Leds/hal_smb1358.h"
#include "acqcon_context.h"
#include "hal_context.h"

namespace
{

using namespace behaviour_testing;

// The outside effects, recorded; exec runs the real call in a child, so the board tree's script
// runs without replacing the test.
struct Outside {
    // Static because the functions below are handed over as plain pointers and have no object.
    // start_on() empties the calls only, so a test that sets clock_error has to put it back.
    static inline std::vector<std::string> calls;
    static inline time_t clock = 0;
    static inline int clock_error = 0; // the setting's failure, 0 for none

    // Records the path and the first real argument, so argv needs at least two entries. Unlike a
    // real exec it comes back to the caller, with 0, because only the child is replaced.
    static int exec(const char *path, char *const argv[])
    {
        calls.push_back(std::string("exec ") + path + " " + argv[1]);
        pid_t child = fork();
        if (child == 0) {
            BEHAVIOUR_System_Outside.exec(path, argv);
            // Reached only if the exec failed. _exit ends the child at once, so it does not go on
            // running the tests as a second copy.
            _exit(127);
        }
        int status = 0;
        // Waiting here means that the files the script writes are complete when the test reads
        // them.
        waitpid(child, &status, 0);
        return 0;
    }
    static int run(const char *command)
    {
        calls.push_back(std::string("run ") + command);
        return 0;
    }
    // Fails as the system call would, with -1 and errno, and then leaves the recorded clock
    // untouched.
    static int set_clock(const struct timeval *time)
    {
        calls.push_back("set_clock");
        if (clock_error != 0) {
            errno = clock_error;
            return -1;
        }
        clock = time->tv_sec;
        return 0;
    }
};

const BEHAVIOUR_outside_t recorded_outside = {Outside::exec, Outside::run, Outside::set_clock};

// The tests' common ground: a mirel3 product, with outside effects recorded from the end of
// start_on() until TearDown().
class Commands : public HandlerFixture
{
  protected:
    void SetUp() override
    {
        start_on(settings_testing::mirel3);
        // The variable marks a run under the init service. Without it, a reboot goes through the
        // board's script, which is what most of these tests expect.
        unsetenv("SYS_PROP_FD");
    }
    // The product's handlers, their outside effects recorded.
    void start_on(const settings_testing::Product &product)
    {
        start(product);
        // The list is static and still holds the calls of the test before.
        Outside::calls.clear();
        previous_ = BEHAVIOUR_Set_Outside(&recorded_outside);
    }
    void TearDown() override
    {
        // Before the fixture's own teardown, so the order is the reverse of start_on().
        BEHAVIOUR_Set_Outside(previous_);
        HandlerFixture::TearDown();
    }
    void command(int32_t id) { turn(BEHAVIOUR_SENDER_COMMANDS, id); }
    template <typename T> void command(int32_t id, T value)
    {
        turn_value(BEHAVIOUR_SENDER_COMMANDS, id, value);
    }

    const BEHAVIOUR_outside_t *previous_ = nullptr;
};

TEST_F(Commands, TakeOffNeedsAWorkingVision)
{
    struct Case {
        const char *vision;
        bool camera;
        bool granted;
    };
    // The vision property and the camera bit are each missing once; only the last case has both
    // and may take off.
    const Case cases[] = {{"off", true, false}, {"on", false, false}, {"on", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.vision) + (c.camera ? " camera" : " no camera"));
        fake_engine::reset();
        links.calls.clear();
        testing_drivers::clear_log();
        sys_prop_set("state.vision", c.vision);
        // 0x3f sets all six sensor bits; 0x1f lacks bit 5, the vertical camera.
        drone().sensors = c.camera ? 0x3f : 0x1f;
        drone().flying_state = BEHAVIOUR_FLYING_LANDED;
        command(7);
        EXPECT_EQ(fake_engine::count("NIMBRAL_takeoff_command"), c.granted ? 1 : 0);
        EXPECT_EQ(engine().size(), c.granted ? 1u : 0u);
        EXPECT_EQ(logged("BEHAVIOUR_COMMANDS_PLATFORM", "Takeoff asked but Vision does not work."),
                  !c.granted);
        // A refused take-off answers with the landed state again, so the phone does not go on
        // waiting for a change.
        EXPECT_EQ(links.count("COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(0,1)"),
                  c.granted ? 0 : 1);
    }
}

TEST_F(Commands, PilotingReachesTheEngineInItsOwnOrder)
{
    // Laid out as the payload of message 15. The three unused bytes put the floats at offset 4,
    // and 1 + 3 + 4 * 4 + 4 gives the 24 bytes asserted below.
    struct {
        uint8_t flag = 1;
        uint8_t unused[3] = {};
        float roll = 0.1f, pitch = 0.2f, yaw = 0.3f, gaz = 0.4f;
        uint32_t last = 0;
    } pcmd;
    static_assert(sizeof pcmd == 24);
    turn(BEHAVIOUR_SENDER_COMMANDS, 15, &pcmd, sizeof pcmd);
    // The payload has roll before pitch, but the engine takes pitch first: 0.2, then 0.1. The four
    // different values make any swap visible.
    EXPECT_EQ(engine(), std::vector<std::string>{"NIMBRAL_pcmd_command(1,0.2,0.1,0.3,0.4)"});

    // Changing the accessory alone sends the same payload to the plane's call, which takes gaz and
    // then yaw and drops roll and pitch.
    settings_->platform->accessory = 4; // the plane
    turn(BEHAVIOUR_SENDER_COMMANDS, 15, &pcmd, sizeof pcmd);
    EXPECT_EQ(engine().back(), "NIMBRAL_plane_mode_pcmd_command(1,0.4,0.3)");
    // Taking the count also resets it: the two messages give 2, and the second call 0.
    EXPECT_EQ(BEHAVIOUR_Take_Pcmd_Count(behaviour_), 2u);
    EXPECT_EQ(BEHAVIOUR_Take_Pcmd_Count(behaviour_), 0u);
}

TEST_F(Commands, FlightCommandsReachTheEngine)
{
    command(6);
    command(12);
    command(13);
    // Only the low byte of the word reaches the engine: 0x0102 becomes flip 2.
    command<uint32_t>(21, 0x0102);
    command<float>(22, 1.5f);
    // Message 8 with 0 is the abort of a thrown take-off.
    command<uint8_t>(8, 0);
    EXPECT_EQ(engine(), (std::vector<std::string>{
                            "NIMBRAL_flatTrim_command", "NIMBRAL_landing_command",
                            "NIMBRAL_emergency_command", "NIMBRAL_flip_command(2)",
                            "NIMBRAL_cap_command(1.5)", "NIMBRAL_thrownTakeoffAborted_command"}));
    EXPECT_EQ(links.count("COMMANDS_Flitter_SendPilotingStateFlatTrimChanged()"), 1);
    EXPECT_EQ(links.count("NAVDATA_Post_SetData(2019,2)"), 1);
    // Convertible-model commands only log here.
    command<int32_t>(30, 1);
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS_PLATFORM",
                       "Product is not soarel, command SET_GEAR_BOX_STATE is forbidden"));
}

class ConvertibleCommands : public Commands
{
  protected:
    void SetUp() override { start_on(settings_testing::soarel); }
};

// The phone's states 0, 1 and 2 reach the engine as 1, 2 and 3, while the drone state keeps the
// phone's number. State 3 is refused, so the kept value stays at 2 from the last good command.
TEST_F(ConvertibleCommands, GearBoxStatesAreOneHigherForTheEngine)
{
    for (int32_t state = 0; state < 3; state++)
        command(30, state);
    command<int32_t>(30, 3);
    EXPECT_EQ(engine(), (std::vector<std::string>{"NIMBRAL_set_gear_box_state(1)",
                                                  "NIMBRAL_set_gear_box_state(2)",
                                                  "NIMBRAL_set_gear_box_state(3)"}));
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS_PLATFORM", "SET_GEAR_BOX_STATE unknown state!"));
    EXPECT_EQ(drone().gear_box_state, 2);
    command<uint32_t>(21, 1);
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS_PLATFORM", "Flip command is forbidden on soarel"));
    EXPECT_EQ(fake_engine::count("NIMBRAL_flip_command(1)"), 0);
}

// Message 51 gives the date and 52 the time with its zone; the clock is set once both are there.
// The answers to the phone and the end of the connection follow in that order.
TEST_F(Commands, ADateAndATimeSetTheClockAndTheZone)
{
    struct Case {
        const char *time;
        const char *zone;
        const char *sent_time;
        time_t utc;
    };
    // TZ counts hours west of Greenwich, so its sign is the opposite of the phone's: +0100 becomes
    // UTC-01:00. The first instant is 19:53:56 UTC on the 22nd. In the second, 20:53:56 plus 3:30
    // passes midnight and gives 00:23:56 UTC on the 23rd, which a mistake in the sign or in the
    // half hour would miss.
    const Case cases[] = {
        {"T205356+0100", "UTC-01:00", "T205356+0100", 1490212436},
        {"T205356-0330", "UTC+03:30", "T205356-0330", 1490228636},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        links.calls.clear();
        Outside::calls.clear();
        turn_text(BEHAVIOUR_SENDER_COMMANDS, 51, "2017-03-22");
        // The date alone must not touch the clock.
        EXPECT_TRUE(Outside::calls.empty());
        turn_text(BEHAVIOUR_SENDER_COMMANDS, 52, c.time);
        EXPECT_STREQ(getenv("TZ"), c.zone);
        EXPECT_EQ(Outside::calls, std::vector<std::string>{"set_clock"});
        EXPECT_EQ(Outside::clock, c.utc);
        EXPECT_EQ(links.calls,
                  (std::vector<std::string>{"COMMANDS_Common_CommonSendCurrentDate(2017-03-22)",
                                            std::string("COMMANDS_Common_CommonSendCurrentTime(") +
                                                c.sent_time + ")",
                                            "network_BLE_connectionComplete_callback()"}));
    }
}

// A refused setting is said, and the phone hears the drone's own date and time, not its own.
TEST_F(Commands, AClockThatCannotBeSetAnswersWithTheDronesDateAndTime)
{
    Outside::clock_error = EPERM;
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 51, "2017-03-22");
    // The handler reads the real clock, whose second may change during the call, so the instants
    // on both sides are taken.
    time_t before = time(nullptr);
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 52, "T205356+0100");
    time_t after = time(nullptr);
    // Put back before the first check, because the value is static and would make later tests fail
    // to set their clock.
    Outside::clock_error = 0;
    EXPECT_EQ(Outside::calls, std::vector<std::string>{"set_clock"});
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS", "Cannot set the clock (Operation not permitted)"));
    ASSERT_EQ(links.calls.size(), 3u);
    // The drone's clock in the phone's zone, read between the two instants.
    auto answered = [](time_t t) {
        char date[32], clock[32];
        struct tm local;
        localtime_r(&t, &local);
        strftime(date, sizeof date, "%F", &local);
        strftime(clock, sizeof clock, "T%H%M%S%z", &local);
        return std::vector<std::string>{
            std::string("COMMANDS_Common_CommonSendCurrentDate(") + date + ")",
            std::string("COMMANDS_Common_CommonSendCurrentTime(") + clock + ")",
            "network_BLE_connectionComplete_callback()"};
    };
    EXPECT_TRUE(links.calls == answered(before) || links.calls == answered(after))
        << links.calls[0] << " " << links.calls[1];
    // The date that was asked for must not come back as if it had been set.
    EXPECT_EQ(links.calls[0].find("2017-03-22"), std::string::npos);
}

TEST_F(Commands, ADateOrATimeAloneChangesNothing)
{
    // A second date without a time only replaces the first.
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 51, "2017-03-22");
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 51, "2017-03-23");
    EXPECT_TRUE(Outside::calls.empty());
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 52, "T205356+0100");
    EXPECT_EQ(Outside::calls.size(), 1u);
    // The first setting used up the date, so the same time again finds none and sets nothing: the
    // count stays at 1.
    turn_text(BEHAVIOUR_SENDER_COMMANDS, 52, "T205356+0100");
    EXPECT_EQ(Outside::calls.size(), 1u);
}

TEST_F(Commands, RebootOnlyWhenLanded)
{
    // The board's shell records itself and hands over; the script records the PATH it got.
    board().write("/bin/sh", "#!/bin/sh\necho \"$0\" > \"${0%/*}/shell\"\nexec /bin/sh \"$@\"\n");
    // The shell itself is executed and needs the mode bit. The script is only an argument to that
    // shell and does not.
    ASSERT_EQ(chmod(board().path("/bin/sh").c_str(), 0755), 0);
    board().write("/bin/reboot.sh", "echo \"rebooted $PATH\" > \"${0%/*}/rebooted\"\n");
    drone().flying_state = BEHAVIOUR_FLYING_HOVERING;
    // While hovering, the command must do nothing at all.
    command(53);
    EXPECT_TRUE(Outside::calls.empty());

    drone().flying_state = BEHAVIOUR_FLYING_LANDED;
    command(53);
    ASSERT_EQ(Outside::calls.size(), 1u);
    EXPECT_EQ(Outside::calls[0], "exec /bin/sh " + board().path("/bin/reboot.sh"));
    EXPECT_EQ(board().read("/bin/shell"), board().path("/bin/sh") + "\n");
    // The script gets a PATH made of the board tree's four directories only, in this order.
    const std::string board_path = board().path("/sbin") + ":" + board().path("/bin") + ":" +
                                   board().path("/usr/sbin") + ":" + board().path("/usr/bin");
    EXPECT_EQ(board().read("/bin/rebooted"), "rebooted " + board_path + "\n");
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS", "Will execute reboot.sh"));
}

// With SYS_PROP_FD set, the reboot is requested through the ctl.kill property, and the service
// named in it follows the product. No script may be run.
TEST_F(Commands, UnderTheInitServiceTheSystemDaemonReboots)
{
    setenv("SYS_PROP_FD", "3", 1);
    const std::pair<const char *, const char *> products[] = {{"mirel", "mireld:10"},
                                                              {"hopst", "hopstd:10"}};
    for (const auto &[product, kill] : products) {
        SCOPED_TRACE(product);
        sys_prop_set("ro.build.kilnwork.product", product);
        command(53);
        EXPECT_EQ(property("ctl.kill"), kill);
    }
    EXPECT_TRUE(Outside::calls.empty());
    // The environment belongs to the process and would otherwise outlive this test.
    unsetenv("SYS_PROP_FD");
}

// Checks the whole connection report, in order. The run's counts 1, 1 and 0 are sent because they
// differ from those kept, and the picture state is (2,1) because no vision driver runs.
TEST_F(Commands, TheStateListEndsWithTheSensorsAndTheStorageTimer)
{
    links.storage_present = true;
    links.storage.id = 1;
    links.storage.photos = 3;
    links.storage.videos = 4;
    links.run_photos = 1;
    links.run_videos = 1;
    drone().battery_percentage = 80;
    command(54);
    // Runs the queued messages: first 55, posted by the common part, then the alert notification,
    // which is why the alert lines come last.
    settle();
    const std::vector<std::string> expected = {
        "COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion(4.0.0.4)",
        "COMMANDS_Common_CommonSendBatteryState(80)",
        "COMMANDS_Common_RunSendRunId(AB12CD)",
        "COMMANDS_Common_CommonSendMassStorageContent(1,3,4,0,0)",
        "COMMANDS_Common_CommonSendMassStorageContentForCurrentRun(1,1,1,0)",
        "COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(0,1)",
        // The charger table's row 4, the default.
        "COMMANDS_Common_ChargerSendChargingInfo(0,1," +
            std::to_string(HAL_smb1358_get_charge_intensity(4)) + "," +
            std::to_string(HAL_smb1358_get_full_charging_time(4)) + ")",
        "COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(0)",
        // Message 55.
        "COMMANDS_Common_CommonSendSensorsState(0,1)",
        "COMMANDS_Common_CommonSendSensorsState(1,1)",
        "COMMANDS_Common_CommonSendSensorsState(2,1)",
        "COMMANDS_Common_CommonSendSensorsState(5,1)",
        "COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(2,1)",
        "COMMANDS_Common_CommonSendAllStatesChanged()",
        "MassStorage_Refresh_List()",
        "TIMERS_Clear(8)",
        "TIMERS_Set_Periodic(8,5000)",
        // The alert word again, as the engine's notification.
        "COMMANDS_Flitter_SendPilotingStateAlertStateChanged(0)",
        "RC_Driver_Set_Alert_State(0)",
        "NAVDATA_Post_SetData(2001,0)",
    };
    // Comparing the full list also catches an additional, a missing or a misplaced send.
    EXPECT_EQ(links.calls, expected);
    EXPECT_TRUE(logged("BEHAVIOUR_COMMANDS", "End of states list"));
}

// Without the driver, message 49 reaches no picture call: the phone gets the event with its error
// and a state of 0. With the driver running, message 39 asks the vision for the picture and
// reports nothing yet.
TEST_F(Commands, PicturesNeedTheVisionDriver)
{
    command(49);
    EXPECT_EQ(links.calls, (std::vector<std::string>{
                               "COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(1,3)",
                               "COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(0,0)"}));
    links.calls.clear();
    links.vision_running = 1;
    command(39);
    EXPECT_EQ(links.calls, std::vector<std::string>{"VISION_Take_Picture(0)"});
}

TEST_F(Commands, SettingsAreRelayedWithTheirPayload)
{
    command<float>(71, 42.0f);
    command<uint32_t>(141, 2);
    // The settings messages are taken from the queue instead of being run, to look at their
    // payloads.
    std::vector<Posted> posted = drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].sender, BEHAVIOUR_SENDER_SETTINGS);
    EXPECT_EQ(posted[0].id, MSG_SET_MAX_HORIZONTAL_SPEED);
    EXPECT_EQ(posted[0].as_float(), 42.0f);
    EXPECT_EQ(posted[1].id, MSG_SET_ACCESSORY);
    // Not every payload passes unchanged: the 32-bit accessory value 2 is posted as a single byte
    // 0, while the float above keeps its value.
    EXPECT_EQ(posted[1].payload, std::vector<uint8_t>{0});
    EXPECT_EQ(settings_->settings_modified, 1);
}

// The headlights are switched off through three posts to acqcon, and the phone is then told an
// intensity of 0 for both lights.
TEST_F(Commands, StoppingAllAnimationsTurnsTheHeadlightsOff)
{
    command(135);
    settle();
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{
                  "ACQCON_Post_Message(12,0:0:0:0)", "ACQCON_Post_Message(12,0:0:0:0)",
                  "ACQCON_Post_Message(10,0:0)", "COMMANDS_Common_HeadlightsSendIntensity(0,0)"}));
}

// The headlights edition over a HAL command record whose driver step runs on a thread of its own,
// as thread "nimbral" runs it between two engine steps.
class HeadlightsCommands : public Commands
{
  protected:
    void SetUp() override
    {
        start_on(settings_testing::light);
        HAL_struct_init(hal_.get(), 200);
        // Attached after start_on(). Without the context and its HAL, the state list would leave
        // the headlights out.
        acqcon_.hal = hal_.get();
        project_.acqcon = &acqcon_;
    }
    void TearDown() override
    {
        // Detached before the base teardown, so the project no longer points at this fixture's
        // member.
        project_.acqcon = nullptr;
        Commands::TearDown();
    }

    std::unique_ptr<HAL_context_t> hal_ = std::make_unique<HAL_context_t>();
    ACQCON_context_t acqcon_{};
};

// The state list reads the animations and message 135 stops them while another thread keeps
// stepping the driver on the same record.
TEST_F(HeadlightsCommands, TheStatesAreReadWhileTheDriverEndsTheAnimation)
{
    HAL_headlights_t &lights = hal_->HAL_command.headlights;
    // Removes the minimum interval between steps, so the thread's loop works on the record as
    // often as it can.
    lights.min_interval = 0;
    std::atomic<bool> done{false};
    std::thread nimbral([&] {
        uint8_t out[2];
        while (!done.load())
            HAL_leds_mirel_Headlights_compute(&lights, out); // none enabled: each one ends
    });
    command(54);
    settle();
    command(135);
    // The thread is stopped and joined before the checks, so it has ended before the fixture takes
    // down the record it works on.
    done = true;
    nimbral.join();
    EXPECT_EQ(links.count("COMMANDS_Common_HeadlightsSendIntensity(0,0)"), 1);
    EXPECT_EQ(links.starting("COMMANDS_Common_AnimationsSendStateList").size(), 3u);
    for (int32_t animation = 0; animation < 3; animation++)
        EXPECT_EQ(links.count("COMMANDS_Common_AnimationsSendStateList(" +
                              std::to_string(animation) + ",0,0)"),
                  1)
            << animation;
    // There is no settle() after message 135, so this counts only the post made in the command's
    // own turn.
    EXPECT_EQ(links.count("ACQCON_Post_Message(12,0:0:0:0)"), 1);
}

} // namespace
