/*
 * Drives the handlers for flight engine and HAL messages one at a time and checks what they leave
 * behind. notify() sends an engine code, with or without a value, and the effects are read back
 * from the calls recorded in links, system properties, log lines, report files on the board tree
 * and the fields of drone(). That state lasts for a whole test, so the order of messages matters
 * and steps clear links.calls where an exact list is expected. The cable tests send HAL messages
 * instead and also drain the mailbox to see what the handlers posted. The last test calls handlers
 * directly, to reach argument checks that routing would not.
 */
#include "behaviour_fixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hal_message.h"

namespace
{

using namespace behaviour_testing;

class EngineNotifications : public HandlerFixture
{
  protected:
    // The code travels as the message id with no payload; the overload below adds a four-byte
    // int32_t payload.
    void notify(uint32_t code) { turn(BEHAVIOUR_SENDER_NIMBRAL, static_cast<int32_t>(code)); }
    void notify(uint32_t code, int32_t value) { turn_value(BEHAVIOUR_SENDER_NIMBRAL, code, value); }
    // A missing file reads as an empty string, so a report that was not written shows up as a
    // plain text mismatch.
    std::string report(const char *path) const
    {
        return board().exists(path) ? board().read(path) : "";
    }
    // Gives the 40 hex digits that sha1sum prints first, or an empty string if the pipe cannot be
    // opened or read. printf '%s' adds no newline, so exactly the text is hashed. The text stands
    // between single quotes in the command, so it must not hold a single quote itself.
    static std::string sha1_line(const std::string &text)
    {
        // The host's own tool, so the digest is not checked against itself.
        std::string command = "printf '%s' '" + text + "' | sha1sum";
        FILE *pipe = popen(command.c_str(), "r");
        char out[64] = "";
        if (pipe != nullptr) {
            // With no output the buffer must still be a terminated string, because it is turned
            // into a std::string below.
            if (fgets(out, sizeof out, pipe) == nullptr)
                out[0] = '\0';
            pclose(pipe);
        }
        return std::string(out).substr(0, 40);
    }
};

TEST_F(EngineNotifications, TheAlertWordChoosesOneAlertState)
{
    struct Case {
        int32_t word;
        bool plugged;
        int32_t flying;
        std::vector<std::string> alerts;
        const char *battery_low; // "" when not written
        const char *line;
        int item; // the flight log's alert state
    };
    // An empty alerts list means the phone is told nothing, yet the flight log item is still
    // expected: words 4 and 64 both give item 0. Word 9 comes with the cable plugged and is sent
    // as state 0, while word 8 without the cable is sent as state 1.
    const Case cases[] = {
        {3,
         false,
         0,
         {"COMMANDS_Flitter_SendPilotingStateAlertStateChanged(4)"},
         "1",
         "New alert state : BATTERY LOW",
         4},
        {4, false, 3, {}, "1", "New alert state : BATTERY SHUTDOWN", 0},
        {9,
         true,
         0,
         {"COMMANDS_Flitter_SendPilotingStateAlertStateChanged(0)"},
         "0",
         "Ignoring USER EMERGENCY while USB is plugged.",
         0},
        {8,
         false,
         3,
         {"COMMANDS_Flitter_SendPilotingStateAlertStateChanged(1)"},
         "",
         "New alert state : USER EMERGENCY",
         1},
        {32,
         false,
         3,
         {"COMMANDS_Flitter_SendPilotingStateAlertStateChanged(2)"},
         "",
         "New alert state : CUT OUT",
         2},
        {0,
         false,
         0,
         {"COMMANDS_Flitter_SendPilotingStateAlertStateChanged(0)"},
         "",
         "New alert state : NONE",
         0},
        {64, false, 3, {}, "", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // The rows share one drone and one recorder. Without clearing, calls from earlier rows
        // would break the exact list and the count of one below.
        links.calls.clear();
        testing_drivers::clear_log();
        // Emptied before each row so that an expected "" proves the handler did not write the
        // property.
        sys_prop_set("battery.low", "");
        // The field is inverted: 1 means that no cable is present.
        drone().usb_unplugged = c.plugged ? 0 : 1;
        drone().flying_state = c.flying;
        notify(73, c.word);
        EXPECT_EQ(links.starting("COMMANDS_Flitter_SendPilotingStateAlertStateChanged"), c.alerts);
        EXPECT_EQ(property("battery.low"), c.battery_low);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL_PLATFORM", c.line));
        }
        EXPECT_EQ(links.count("NAVDATA_Post_SetData(2001," + std::to_string(c.item) + ")"), 1);
        // The raw word is kept even where nothing was sent for it, as with 64, or where it was
        // ignored, as with 9.
        EXPECT_EQ(drone().alert_word, c.word);
    }
}

TEST_F(EngineNotifications, BatteryShutdownRestartsItsTimerEveryTwoSeconds)
{
    drone().flying_state = BEHAVIOUR_FLYING_FLYING;
    notify(73, BEHAVIOUR_ALERT_BATTERY_SHUTDOWN);
    // Timer 9 is cleared before it is set, so the 2000 ms period starts afresh. Its ticks are what
    // later bring the shutdown.
    EXPECT_EQ(links.starting("TIMERS_"),
              (std::vector<std::string>{"TIMERS_Clear(9)", "TIMERS_Set_Periodic(9,2000)"}));
}

TEST_F(EngineNotifications, TheFlyingStatePropertyAndTheFlightLogChangeOnlyOnChange)
{
    notify(63);
    EXPECT_EQ(property("flying.state"), "flying");
    // A marker that a second write would replace. The repeated 63 is no change, so the marker has
    // to survive it.
    sys_prop_set("flying.state", "untouched");
    notify(63);
    EXPECT_EQ(property("flying.state"), "untouched");

    links.calls.clear();
    notify(65); // hovering
    notify(64); // flying: the same for the flight log
    // Hovering and flying share the value 3 in the flight log, so the second message posts nothing
    // there, while the phone hears both, first 2 and then 3.
    EXPECT_EQ(links.starting("NAVDATA_Post_SetData(2000"),
              std::vector<std::string>{"NAVDATA_Post_SetData(2000,3)"});
    EXPECT_EQ(
        links.starting("COMMANDS_Flitter_SendPilotingStateFlyingStateChanged"),
        (std::vector<std::string>{"COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(2,0)",
                                  "COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(3,0)"}));
    // Landing posts the stop of the run even though this test sets up no storage to start one on.
    notify(62);
    EXPECT_EQ(property("flying.state"), "landed");
    EXPECT_EQ(drone().flying_state, BEHAVIOUR_FLYING_LANDED);
    EXPECT_EQ(links.count("NAVDATA_Post_Stop()"), 1);
    EXPECT_EQ(links.count("COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(0)"), 1);
}

TEST_F(EngineNotifications, TakeOffStartsARunOnlyWithAStorage)
{
    // Without a storage the take-off itself still goes through: the phone gets its state and only
    // the run is left out.
    notify(63);
    EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL_PLATFORM", "Could not find any storage available"));
    EXPECT_EQ(links.count("NAVDATA_Post_Start(0,0)"), 0);
    EXPECT_EQ(links.count("COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(1,0)"), 1);

    links.calls.clear();
    links.storage_present = true;
    links.storage.id = 2;
    notify(63);
    // The whole list is compared, which fixes the order: the run starts on storage 2, then the
    // flight log gets its state, then the phone is told. A state posted ahead of the start would
    // fail here.
    EXPECT_EQ(links.calls, (std::vector<std::string>{
                               "NAVDATA_Post_Start(2,0)", "NAVDATA_Post_SetData(2000,1)",
                               "COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(1,0)"}));
}

TEST_F(EngineNotifications, ASecondAnimationEndsTheFirstOneForThePhone)
{
    notify(80, 1);
    links.calls.clear();
    notify(80, 2);
    // Both animations go out under 16, and the second argument is 0 for ended and 1 for started.
    // The end must come first, or the phone would take the new animation for the one that ended.
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{"COMMANDS_Common_AnimationsSendStateList(16,0,0)",
                                        "COMMANDS_Common_AnimationsSendStateList(16,1,0)"}));
    EXPECT_EQ(drone().current_animation_slot, 11);
    notify(81, 2);
    EXPECT_EQ(links.calls.back(), "COMMANDS_Common_AnimationsSendStateList(16,0,0)");
    // Slot 0 means that no animation is current.
    EXPECT_EQ(drone().current_animation_slot, 0);
    EXPECT_EQ(drone().animations[1], 0);
}

TEST_F(EngineNotifications, BatteryAndSensorReports)
{
    notify(6, 57);
    EXPECT_EQ(links.count("COMMANDS_Common_CommonSendBatteryState(57)"), 1);
    EXPECT_EQ(links.count("NAVDATA_Post_SetData(1001,57:0:0:0)"), 1);

    notify(83, 1);
    // The word holds one bit for each of six sensors, set while the sensor works. Sensor 1 clears
    // bit 1, so 0x3f becomes 0x3d.
    EXPECT_EQ(drone().sensors, 0x3d);
    EXPECT_EQ(links.count("COMMANDS_Common_CommonSendSensorsState(1,0)"), 1);
    // Sensor 7 lies outside the six bits, so it is logged and the word stays as it was.
    notify(83, 7);
    EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL", "Unknown sensor 7"));
    EXPECT_EQ(drone().sensors, 0x3d);
}

TEST_F(EngineNotifications, ReportFilesAreWrittenOnlyWithTheCrashReportDaemon)
{
    // Both reports come before the daemon exists. They write no file, but the cleared sensor bit
    // stays and shows up in the later report.
    notify(83, 1);
    notify(73, BEHAVIOUR_ALERT_FLYAWAY);
    EXPECT_FALSE(board().exists("/data/exceptions/generic_defective_sensors"));
    EXPECT_FALSE(board().exists("/data/exceptions/generic_alert_states"));

    // An empty file at the daemon's path is enough to switch the reports on.
    board().write("/usr/bin/tinkrd", "");
    board().mkdir("/data/exceptions");
    notify(83, 2);
    // Only sensor 2 was reported just now, yet the barometer is listed too, because the report is
    // built from all cleared bits. The digest covers the heading and entries joined without the
    // newlines and leading spaces of the body, hence "KOUltraSound".
    EXPECT_EQ(report("/data/exceptions/generic_defective_sensors"),
              sha1_line("Defective sensors detected:Barometer KOUltraSound KO") +
                  "\nDefective sensors detected:\n Barometer KO\n UltraSound KO\n");
    // The same alert word came before the daemon did; repeating it still writes the report.
    notify(73, BEHAVIOUR_ALERT_FLYAWAY);
    EXPECT_EQ(report("/data/exceptions/generic_alert_states"),
              sha1_line("Alert state:Flyaway Detected") + "\nAlert state:\n Flyaway Detected\n");
    EXPECT_EQ(drone().flyaway, 1);
}

// The engine's word for a silent or frozen IMU: sensor 0.
TEST_F(EngineNotifications, ADefectiveImuIsToldToThePhoneAndReported)
{
    board().write("/usr/bin/tinkrd", "");
    board().mkdir("/data/exceptions");
    notify(83, 0);
    // Sensor 0 clears bit 0, so 0x3f becomes 0x3e.
    EXPECT_EQ(drone().sensors, 0x3e);
    EXPECT_EQ(links.count("COMMANDS_Common_CommonSendSensorsState(0,0)"), 1);
    EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL", "Sensor 0 defect detected"));
    EXPECT_EQ(report("/data/exceptions/generic_defective_sensors"),
              sha1_line("Defective sensors detected:IMU KO") +
                  "\nDefective sensors detected:\n IMU KO\n");
}

TEST_F(EngineNotifications, ThePlatformCodesReportToThePhone)
{
    // With no payload the mode is reported as 0; the next message carries a single byte, not the
    // int32_t that notify() would send.
    notify(77);
    turn_value<uint8_t>(BEHAVIOUR_SENDER_NIMBRAL, 77, 1);
    EXPECT_EQ(property("tamber.autotakeoff"), "1");
    // Set by hand so that code 78 has a state to report: hovering goes out as 2, this time with 1
    // as the second argument.
    drone().flying_state = BEHAVIOUR_FLYING_HOVERING;
    notify(78);
    notify(79, 5);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BEHAVIOUR_NIMBRAL_PLATFORM", "BEHAVIOUR_Lib_Nimbral_Platform_Message_Process:"));
    // The value 5 is not taken as a flight mode: the field stays 0 and the phone is told 0.
    EXPECT_EQ(drone().flight_mode, 0);
    EXPECT_EQ(links.calls, (std::vector<std::string>{
                               "COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(0)",
                               "COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(1)",
                               "COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(2,1)",
                               "COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(0,0)"}));
}

class UsbCable : public HandlerFixture
{
};

TEST_F(UsbCable, PluggingCutsTheMotorsAndStartsTheChargerTimer)
{
    turn(BEHAVIOUR_SENDER_HAL, HAL_MSG_VBUS_PRESENT);
    EXPECT_EQ(drone().usb_unplugged, 0);
    EXPECT_EQ(fake_engine::count("NIMBRAL_emergency_command"), 1);
    // This one-shot begins a chain: its tick starts periodic timer 10, which unplugging clears
    // below before it sets one-shot 12.
    EXPECT_EQ(links.calls, std::vector<std::string>{"TIMERS_Set_Oneshot(11,1000)"});
    std::vector<Posted> posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].sender, BEHAVIOUR_SENDER_VISION);
    // The picture state is 265 int32_t values, 265 * 4 = 1060 bytes. Its first byte is 0 while
    // plugged and 1 once unplugged.
    EXPECT_EQ(posted[0].payload.size(), 1060u);
    EXPECT_EQ(posted[0].payload[0], 0);

    turn(BEHAVIOUR_SENDER_HAL, HAL_MSG_VBUS_ABSENT);
    EXPECT_EQ(drone().usb_unplugged, 1);
    // links.calls was not cleared after plugging, so the list still opens with that step's timer.
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{"TIMERS_Set_Oneshot(11,1000)", "TIMERS_Clear(10)",
                                        "TIMERS_Set_Oneshot(12,7000)"}));
    posted = drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].payload[0], 1);
    EXPECT_EQ(posted[1].sender, BEHAVIOUR_SENDER_COMMANDS);
    EXPECT_EQ(posted[1].id, 140);
}

TEST_F(UsbCable, WithoutAPhoneNoPictureStateIsPosted)
{
    // The fixture starts with the commands running, which stands for a connected phone. Stopped,
    // the handler has nobody to tell and posts nothing.
    commands_.state = COMMANDS_STATE_STOPPED;
    turn(BEHAVIOUR_SENDER_HAL, HAL_MSG_VBUS_PRESENT);
    EXPECT_TRUE(drain().empty());
}

TEST_F(EngineNotifications, HandlersCheckTheirArguments)
{
    BEHAVIOUR_message_t message{};
    // This sender suits neither handler called below. They are called directly because routing
    // would pick a handler by the sender and so miss the check.
    message.sender = BEHAVIOUR_SENDER_HAL;
    BEHAVIOUR_Lib_Nimbral_Message_Process(behaviour_, &message);
    BEHAVIOUR_Lib_Nimbral_Message_Process(nullptr, &message);
    EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL", "Wrong sender ID"));
    EXPECT_TRUE(logged("BEHAVIOUR_NIMBRAL", "Null parameter"));
    BEHAVIOUR_Feature_Timers_Platform_Message_Process(behaviour_, &message);
    EXPECT_TRUE(logged("rezodadavo", "BEHAVIOUR_TIMERS_PLATFORM: Wrong sender ID"));
}

} // namespace
