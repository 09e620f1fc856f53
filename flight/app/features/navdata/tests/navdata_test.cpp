/*
 * Tests the flight-log recorder mostly without its thread: the fixture fills a context by hand and
 * the tests run the steps themselves, which makes message order and batching repeatable. Posted
 * messages wait in the mailbox until step() takes them, and the results are read from the run
 * file, the writer's header, the recorder state and the log. Mass storage is started for real
 * because a run needs a folder for its storage id. Only the last test goes through NAVDATA_New and
 * NAVDATA_Delete, to check that a busy recorder thread can be ended.
 */
#include "navdata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "behaviour_inbox.h"
#include "eventually.h"
#include "kutils/sys_prop.h"
#include "mass_storage_context.h"
#include "ozl/sup_time.h"
#include "platform_threads.h"
#include "settings.h"

namespace
{

using testing_drivers::logged_containing;

// A recorder without its thread: the test runs its steps.
class Recorder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        board().mkdir("/data/ftp");
        settings.product_id = 12;
        ASSERT_EQ(MassStorage_New(inbox.context(), &storage, &settings), 0);
        ASSERT_EQ(MassStorage_Start(storage), 0);
        // Mass storage comes up on its own thread, so the fixture waits until its check gives an
        // answer before a run can be opened.
        ASSERT_TRUE(
            testing_board::eventually([] { return MassStorage_Check_Full(nullptr, 0) >= 0; }));
        // Empties the inbox of what the storage start posted, so that open_run begins with as few
        // foreign messages as possible.
        while (inbox.next(0)) {
        }
        int error = 0;
        // NAVDATA_New is not used here, so the lock, writer, behaviour and mailbox that the
        // handlers rely on are set up by hand.
        ASSERT_EQ(sup_mutex_init(&recorder.writer_lock, 0), 0);
        recorder.writer = NAV_DATA_MANAGER_New(&error, 12);
        recorder.behaviour = inbox.context();
        recorder.mailbox = &mailbox;
        ASSERT_EQ(sup_mbox2_create(&mailbox, NAVDATA_MESSAGE_SIZE, NAVDATA_MAILBOX_CAPACITY), 0);
    }
    void TearDown() override
    {
        // The writer goes first, while its lock and the storage under its files still exist.
        NAV_DATA_MANAGER_Delete(&recorder.writer);
        sup_mutex_destroy(&recorder.writer_lock);
        sup_mbox2_destroy(&mailbox);
        MassStorage_Stop(storage);
        delete storage; // the feature has no delete
    }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
    void open_run()
    {
        ASSERT_EQ(NAVDATA_Volara_Start(&recorder, 0, 0), 0);
        ASSERT_EQ(recorder.state, NAVDATA_STATE_RUNNING);
        // Mass storage reports its storage from its own thread, whenever that comes.
        std::optional<media_test::Posted> run_id = inbox.next();
        while (run_id && run_id->sender == BEHAVIOUR_SENDER_MASS_STORAGE)
            run_id = inbox.next();
        // Reached with an empty value if the inbox ran dry, which means that the start posted no
        // run id.
        ASSERT_TRUE(run_id);
        EXPECT_EQ(run_id->sender, BEHAVIOUR_SENDER_COMMANDS);
        EXPECT_EQ(run_id->id, 31);
    }
    // The records of the open run file, each as its bytes.
    std::vector<std::string> records()
    {
        std::string content = board().read(recorder.writer->run_path);
        // Records begin right after the NUL that ends the header.
        size_t start = content.find('\0') + 1;
        std::vector<std::string> out;
        // An incomplete record at the end of the file is left out.
        for (size_t at = start; at + VOLARA_RECORD_SIZE <= content.size(); at += VOLARA_RECORD_SIZE)
            out.push_back(content.substr(at, VOLARA_RECORD_SIZE));
        return out;
    }
    static int32_t battery(const std::string &record)
    {
        int32_t value = 0;
        memcpy(&value, record.data() + 4, 4);
        return value;
    }
    // One step with no engine sample due.
    void step()
    {
        // Marking a sample as just taken keeps the next one 500 ms away, so records written by
        // this step come from posted messages only.
        recorder.last_sample_ms = sup_time_current();
        ASSERT_EQ(NAVDATA_Volara_Process(&recorder), 0);
    }

    media_test::BehaviourInbox inbox;
    SETTINGS_context_t settings{};
    MassStorage_context_t *storage = nullptr;
    sup_mbox2 mailbox{};
    NAVDATA_context_t recorder{};
};

TEST_F(Recorder, NineValuesAtOnceGiveTwoRecords)
{
    open_run();
    // One more than NAVDATA_BATCH_MAX, so a single step cannot take them all.
    for (int32_t i = 1; i <= 9; i++)
        NAVDATA_Post_SetData(&mailbox, 1001, 4, &i);
    step();
    step();
    std::vector<std::string> written = records();
    // The start wrote the first record. The first step takes eight values and writes one record
    // holding the last of them, 8; the second step writes the ninth.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(battery(written[0]), 0);
    EXPECT_EQ(battery(written[1]), 8);
    EXPECT_EQ(battery(written[2]), 9);
}

TEST_F(Recorder, StopAppliesTheHeldValuesFirst)
{
    open_run();
    int32_t level = 42;
    NAVDATA_Post_SetData(&mailbox, 1001, 4, &level);
    // Copied while the run is still open, for the check after the stop.
    std::string path = recorder.writer->run_path;
    NAVDATA_Post_Stop(&mailbox);
    // One step takes both messages, in the order they were posted: the value, then the stop.
    step();
    EXPECT_EQ(recorder.state, NAVDATA_STATE_IDLE);
    EXPECT_TRUE(logged_containing("NAVDATA", "> Stopped Volara"));
    // Kept or removed by how long the run lasted: never left open under its temporary name.
    EXPECT_FALSE(board().exists(path));
}

// The shut-down stops the recorder from its own thread while the recorder thread still writes.
TEST_F(Recorder, AStopFromAnotherThreadClosesTheRunBetweenTwoRecords)
{
    open_run();
    std::string path = recorder.writer->run_path;
    std::atomic<bool> stopped{false};
    std::thread sampler([&] {
        // Keeps writing until told to finish, so it also calls the handler after the run has
        // closed; such a call must not touch the closed file.
        for (int32_t level = 0; !stopped.load(); level++) {
            const NAV_DATA_entry_t entry{1001, 4, &level};
            NAVDATA_Set_Data(&recorder, &entry, 1);
        }
    });
    // Gives the sampler time to be in the middle of its writes when the stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    NAVDATA_Volara_Stop(&recorder);
    stopped = true;
    // The writer's fields are read below without its lock, so the other thread must have ended
    // first.
    sampler.join();
    EXPECT_EQ(recorder.state, NAVDATA_STATE_IDLE);
    EXPECT_EQ(recorder.writer->run_file, nullptr);
    EXPECT_FALSE(board().exists(path));
}

TEST_F(Recorder, StartWhileOpenKeepsTheOpenRun)
{
    open_run();
    std::string path = recorder.writer->run_path;
    NAVDATA_Post_Start(&mailbox, 0, 0);
    step();
    EXPECT_TRUE(logged_containing("NAVDATA", "Volara already started"));
    EXPECT_EQ(std::string(recorder.writer->run_path), path);
    EXPECT_EQ(recorder.state, NAVDATA_STATE_RUNNING);
}

TEST_F(Recorder, UnknownStorageDoesNotStart)
{
    // Called directly to see the result, which a posted start would not return. The id 0x107 is
    // logged as 7, without its higher bits.
    EXPECT_EQ(NAVDATA_Volara_Start(&recorder, 0, 0x107), -1);
    EXPECT_TRUE(logged_containing("NAVDATA", "Could not get path name from storageId! 7"));
    EXPECT_EQ(recorder.state, NAVDATA_STATE_IDLE);
}

TEST_F(Recorder, EngineSampleWithoutControlStepsHasZeroMotors)
{
    open_run();
    // Puts the last sample a full period back, so that this step finds one due immediately.
    recorder.last_sample_ms = sup_time_current() - NAVDATA_SAMPLE_PERIOD_MS;
    ASSERT_EQ(NAVDATA_Volara_Process(&recorder), 0);
    std::vector<std::string> written = records();
    // The start's record and the engine sample.
    ASSERT_EQ(written.size(), 2u);
    // pwm_motor_0..3 follow time .. imu_temp: 4+4+8+8+1+1+6*4+4+1+4+4 bytes.
    for (int m = 0; m < 4; m++) {
        // The sizes listed above add up to 63, so the motors are at bytes 63, 67, 71 and 75; a
        // float at such an offset is not aligned and has to be copied. Starting from -1 shows that
        // the zero really came from the file.
        float value = -1;
        memcpy(&value, written[1].data() + 63 + 4 * m, 4);
        EXPECT_FALSE(std::isnan(value));
        EXPECT_EQ(value, 0.0f);
    }
}

TEST_F(Recorder, ControllerTextsAndDeviceValuesReachTheNextHeader)
{
    // Passed straight to the handler, because a message has room for 51 characters and could not
    // carry these 60.
    EXPECT_EQ(NAVDATA_Set_Controller_Name(&recorder, std::string(60, 'n').c_str()),
              NAVDATA_ERR_CONTROLLER_NAME);
    EXPECT_TRUE(logged_containing("NAVDATA", "Could not set Controller name"));
    NAVDATA_Post_Controller_Name(&mailbox, "FreeFlight");
    NAVDATA_Post_Controller_Type(&mailbox, "Phone X");
    NAVDATA_Post_Dev_Style(&mailbox, 3);
    NAVDATA_Post_Dev_Accessory(&mailbox, 5);
    // Four messages fit in one batch, so a single step applies them all.
    step();
    EXPECT_STREQ(recorder.writer->header.controller_application, "FreeFlight");
    EXPECT_STREQ(recorder.writer->header.controller_model, "Phone X");
    EXPECT_EQ(recorder.writer->header.product_style, 3);
    EXPECT_EQ(recorder.writer->header.product_accessory, 5);
    open_run();
    // With a run open the new style is accepted, but that run's header is already on disk, which
    // the log line points out.
    EXPECT_EQ(NAVDATA_Set_Device_Style(&recorder, 1), 0);
    EXPECT_TRUE(logged_containing("NAVDATA", "Device Style will not be in current file"));
}

TEST(RecorderThread, DeleteDuringTheMediaWaitReturns)
{
    testing_drivers::start_platform_threads();
    setenv("SYS_PROP_FD", "3", 1);
    // Left at "starting" for the whole test, so that the start posted below has to wait for the
    // media.
    sys_prop_set("state.media", "starting");
    media_test::BehaviourInbox inbox;
    SETTINGS_context_t settings{};
    settings.product_id = 12;
    int error = 1;
    NAVDATA_context_t *recorder = NAVDATA_New(inbox.context(), &settings, &error);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(error, 0);
    NAVDATA_Post_Start(recorder->mailbox, 0, 0);
    // Time for the recorder thread to take the start message and enter its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto begin = std::chrono::steady_clock::now();
    NAVDATA_Delete(&recorder);
    EXPECT_EQ(recorder, nullptr);
    // Deletion has to break off the wait. The steady clock keeps the measure right if the system
    // time is changed meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // The environment belongs to the whole process, so later tests would see the setting too.
    unsetenv("SYS_PROP_FD");
}

} // namespace
