/*
 * Sends network, timer, vision and mass storage messages to the behaviour's handlers and checks
 * the recorded link calls, engine calls and posted messages. For each test the fixture swaps in a
 * table of outside functions that records shell commands and refuses exec and clock changes, so a
 * shutdown can be tested on the host; the former table goes back afterwards. The last test stands
 * apart: it uses the program's real links on zeroed contexts instead of the recording ones.
 */
#include "behaviour_fixture.h"
#include "behaviour_outside.h"

#include <cstdlib>

#include "navdata.h"
#include "project.h"

namespace
{

using namespace behaviour_testing;

// Kept at file scope because the table below holds plain function pointers, which cannot carry the
// fixture. SetUp() empties it for each test.
std::vector<std::string> shell_commands;

// Answers 0, the status of a command that succeeded, without running anything.
int record_run(const char *command)
{
    shell_commands.push_back(command);
    return 0;
}

// A real exec that succeeds does not return and would replace the test process; -1 is its failure
// answer.
int refuse_exec(const char *, char *const[])
{
    return -1;
}

// Leaves the host's clock alone and reports failure.
int refuse_clock(const struct timeval *)
{
    return -1;
}

// Filled by position, so the order must stay exec, run, clock as in the struct. It has static
// lifetime because the behaviour code holds a pointer to it during a test.
const BEHAVIOUR_outside_t features_recorded_outside = {refuse_exec, record_run, refuse_clock};

class FeatureMessages : public HandlerFixture
{
  protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        shell_commands.clear();
        previous_ = BEHAVIOUR_Set_Outside(&features_recorded_outside);
        // This variable decides how a shutdown is carried out, so a value inherited from the host
        // must not pick the branch.
        unsetenv("SYS_PROP_FD");
    }
    void TearDown() override
    {
        // The table is shared by the whole process; later tests would otherwise go on recording
        // here.
        BEHAVIOUR_Set_Outside(previous_);
        HandlerFixture::TearDown();
    }
    void tick(int32_t timer) { turn(BEHAVIOUR_SENDER_TIMERS, timer); }

    const BEHAVIOUR_outside_t *previous_ = nullptr;
};

TEST_F(FeatureMessages, LosingThePhoneGoesDownUnlessTheRemoteFlies)
{
    links.remote_connected = 1;
    turn(BEHAVIOUR_SENDER_NETWORK, 3);
    EXPECT_TRUE(engine().empty());
    EXPECT_TRUE(logged("BEHAVIOUR_NETWORK_PLATFORM",
                       "Do not send a go down request as a padlo is already connected"));
    // With no remote connected, message 3 requests the descent and message 4 withdraws it.
    links.remote_connected = 0;
    turn(BEHAVIOUR_SENDER_NETWORK, 3);
    turn(BEHAVIOUR_SENDER_NETWORK, 4);
    EXPECT_EQ(engine(), (std::vector<std::string>{"NIMBRAL_setGoDownRequest(1)",
                                                  "NIMBRAL_setGoDownRequest(0)"}));
    turn(BEHAVIOUR_SENDER_NETWORK, 5);
    std::vector<Posted> posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].sender, BEHAVIOUR_SENDER_COMMANDS);
    EXPECT_EQ(posted[0].id, 11);
}

TEST_F(FeatureMessages, BatteryShutdownComesAtOnceLandedAndAtTheTwentyFirstTickFlying)
{
    drone().flying_state = BEHAVIOUR_FLYING_LANDED;
    tick(9);
    EXPECT_EQ(shell_commands, std::vector<std::string>{board().path("/bin/mirel_shutdown.sh")});

    shell_commands.clear();
    drone().flying_state = BEHAVIOUR_FLYING_FLYING;
    // In flight twenty ticks run nothing and the next one shuts down. At 2000 ms a tick that is 21
    // * 2 = 42 seconds. The landed tick above does not count towards the twenty.
    for (int i = 0; i < 20; i++)
        tick(9);
    EXPECT_TRUE(shell_commands.empty());
    tick(9);
    EXPECT_EQ(shell_commands.size(), 1u);
    EXPECT_TRUE(
        logged("rezodadavo", "BEHAVIOUR_TIMERS_PLATFORM: TIMERS_MSG_VBAT_SHUTDOWN : shutdown !!!"));

    // With the variable set, the shutdown goes through the ctl.kill property instead of the
    // script, so the number of shell commands stays at one.
    setenv("SYS_PROP_FD", "3", 1);
    drone().flying_state = BEHAVIOUR_FLYING_LANDED;
    tick(9);
    EXPECT_EQ(property("ctl.kill"), "mireld:12");
    EXPECT_EQ(shell_commands.size(), 1u);
    unsetenv("SYS_PROP_FD");
}

TEST_F(FeatureMessages, ThePluggedCableClearsOnlyABatteryLowOrCriticalAlert)
{
    const std::pair<int32_t, bool> words[] = {{1, true}, {2, true}, {3, false}, {0, false}};
    for (const auto &[word, cleared] : words) {
        SCOPED_TRACE(word);
        links.calls.clear();
        drone().alert_word = word;
        tick(11);
        std::vector<Posted> posted = drain();
        EXPECT_EQ(posted.size(), cleared ? 1u : 0u);
        // The alert is not cleared in place: a message 73 with word 0 is posted as if the engine
        // had sent it, so clearing takes the same path as any alert change.
        if (cleared) {
            EXPECT_EQ(posted[0].sender, BEHAVIOUR_SENDER_NIMBRAL);
            EXPECT_EQ(posted[0].id, 73);
            EXPECT_EQ(posted[0].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
        }
        // Expected for each word, cleared or not: timer 10 starts in either case.
        EXPECT_EQ(links.calls, (std::vector<std::string>{"ACQCON_Post_Message(13,)",
                                                         "TIMERS_Set_Periodic(10,12000)"}));
    }
    // The one-shot set when the cable is pulled; its tick resets the engine's battery estimate and
    // alerts.
    tick(12);
    EXPECT_EQ(engine(), (std::vector<std::string>{"NIMBRAL_reset_battery_estimator",
                                                  "NIMBRAL_clear_battery_alerts"}));
}

TEST_F(FeatureMessages, TheStorageReportSendsOnlyChanges)
{
    links.storage_present = true;
    links.storage.id = 1;
    links.storage.photos = 2;
    tick(8);
    tick(8);
    // Both ticks refresh the list, but the content goes to the phone once, since nothing changed
    // in between.
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{"MassStorage_Refresh_List()",
                                        "COMMANDS_Common_CommonSendMassStorageContent(1,2,0,0,0)",
                                        "MassStorage_Refresh_List()"}));
}

TEST_F(FeatureMessages, VisionPicturesAndTheDefectiveCamera)
{
    // The same 1060-byte record that the cable tests see posted. The first value is the state and
    // the second, 4, is passed on as the error.
    int32_t picture[265] = {0, 4};
    turn(BEHAVIOUR_SENDER_VISION, 2, picture, sizeof picture);
    picture[0] = 1;
    turn(BEHAVIOUR_SENDER_VISION, 2, picture, sizeof picture);
    turn(BEHAVIOUR_SENDER_VISION, 1, picture, sizeof picture);
    turn(BEHAVIOUR_SENDER_VISION, 3);
    // The older state message inverts the first value: 0 goes out as 1 and 1 as 0. The event and
    // the V2 message pass it on unchanged.
    EXPECT_EQ(links.calls, (std::vector<std::string>{
                               "COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(0,4)",
                               "COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(1,0)",
                               "COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(1,4)",
                               "COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(0,0)",
                               "COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(1,4)",
                               "COMMANDS_Common_CommonSendSensorsState(5,0)"}));
    // Message 3 reports the camera as sensor 5 with state 0, and vision then counts as not ready.
    EXPECT_EQ(BEHAVIOUR_Vision_Ready(behaviour_), 0);
}

TEST_F(FeatureMessages, StorageListedGivesExactlyTheMessagesOfAStorageChange)
{
    MassStorage_info_t storage{};
    storage.id = 3;
    storage.total = 100;
    storage.free = 40;
    snprintf(storage.name, sizeof storage.name, "%s", "sd");
    storage.full = 0;
    storage.internal = 1;
    std::vector<uint8_t> record(sizeof storage);
    memcpy(record.data(), &storage, sizeof storage);
    MassStorage_info_t read{};
    // A record one byte short is refused, so a handler does not read past the payload.
    EXPECT_FALSE(links.MassStorage_Read_Record(record.data(), sizeof storage - 1, &read));

    turn(BEHAVIOUR_SENDER_MASS_STORAGE, 1, record.data(), static_cast<int32_t>(record.size()));
    // Message 1 sends nothing by itself; it queues further work, and the calls appear only once
    // settle() has routed it.
    EXPECT_TRUE(links.calls.empty());
    settle();
    std::vector<std::string> listed = links.calls;
    links.calls.clear();
    turn(BEHAVIOUR_SENDER_MASS_STORAGE, 4, record.data(), static_cast<int32_t>(record.size()));
    EXPECT_EQ(listed, links.calls);
    // The used space is derived: 100 total - 40 free = 60. The last three values are present, full
    // and internal.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "COMMANDS_Common_CommonSendMassStorageState(3,sd)",
                          "COMMANDS_Common_CommonSendMassStorageInfoState(3,100,60,1,0,1)"}));
    links.calls.clear();
    turn(BEHAVIOUR_SENDER_MASS_STORAGE, 2, record.data(), static_cast<int32_t>(record.size()));
    // Removal sends zero sizes and a present flag of 0, while the internal flag keeps its 1.
    EXPECT_EQ(links.calls.back(), "COMMANDS_Common_CommonSendMassStorageInfoState(3,0,0,0,0,1)");
}

// The program's own links read the run id from the recorder, and answer "nothing" without one.
TEST(ProgramLinks, RunIdIsTheOpenRunsUuidHead)
{
    BehaviourLinks program;
    NAVDATA_context_t recorder{};
    project_t features{};
    BEHAVIOUR_context_t behaviour{};
    behaviour.project = &features;
    // Six characters and the terminator. The "x" is there to prove that a missing recorder yields
    // an empty string, not an untouched buffer.
    char run_id[7] = "x";
    program.NAVDATA_Run_Id(&behaviour, run_id);
    EXPECT_STREQ(run_id, "");
    features.navdata = &recorder;
    snprintf(recorder.run_uuid, sizeof recorder.run_uuid, "%s", "1a2b3c4d5e6f");
    program.NAVDATA_Run_Id(&behaviour, run_id);
    EXPECT_STREQ(run_id, "1a2b3c");
    EXPECT_EQ(program.VISION_Driver_Running(&behaviour), 0);
    int32_t storage = 0;
    // With no mass storage in the project the pick fails with -1.
    EXPECT_EQ(program.MassStorage_Pick_Available(&behaviour, &storage), -1);
}

} // namespace
