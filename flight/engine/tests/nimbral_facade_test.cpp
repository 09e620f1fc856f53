/*
 * Checks the NIMBRAL_ entry points, which forward to the engine that the manager singleton points
 * at. They are tried with no engine, with an engine whose feature getters answer null, and with
 * the fixture's full engine, where calls are followed to the objects they reach. Failures come
 * back as negative errno values, and the log record is cleared before lines are counted. Throttle
 * trim and vision data are handed over rather than applied at once, so those cases run a step
 * between writing and reading.
 */
#include "engine_fixture.h"

#include "mirel_config_manager.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

// An engine of a product without the manual-flight objects or a logger.
class BareEngine : public IManager
{
  public:
    void compute(HAL_acquisition_t *, HAL_command_t *) override {}
    void setCallback(void *, ManagerCallback) override {}
    void notify(uint32_t, const void *, int32_t) override {}
    // The null answers from the feature getters are what make the entry points report -ENOSYS.
    IManualFlightCommands *getManualFlightCommands() override { return nullptr; }
    IManualFlightConfig *getManualFlightConfig() override { return nullptr; }
    void *getReservedInterface() override { return nullptr; }
    IManualFlightOptional *getManualFlightOptional() override { return nullptr; }
    ILogger *getLogger() override { return nullptr; }
};

TEST(FacadeWithoutFeatures, CommandsAnswerENOSYSAndSaySoOnce)
{
    BareEngine bare;
    // The entry points find their engine through this pointer, so it has to be set before the
    // first call.
    Generic::ManagerSingleton::sThis = &bare;
    // Entries that take arguments are wrapped in lambdas without captures, which convert to the
    // plain function pointer the table holds. A null message marks an entry that must answer
    // -ENOSYS without logging.
    struct Case {
        const char *entry;
        int (*call)();
        const char *message;
    } cases[] = {
        {"takeoff", NIMBRAL_takeoff_command, "This feature is not implemented on this product"},
        {"landing", NIMBRAL_landing_command, "This feature is not implemented on this product"},
        {"emergency", NIMBRAL_emergency_command, "This feature is not implemented on this product"},
        {"pcmd", [] { return NIMBRAL_pcmd_command(1, 0.1f, 0.2f, 0.3f, 0.4f); },
         "This feature is not implemented on this product"},
        {"thrown", NIMBRAL_thrownTakeoff_command,
         "Optional manual flight features are not implemented on this product"},
        {"go down", [] { return NIMBRAL_setGoDownRequest(1); },
         "Optional manual flight features are not implemented on this product"},
        {"telemetry close", NIMBRAL_tlmb_close, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        qlog_record_clear();
        EXPECT_EQ(c.call(), -ENOSYS);
        // Counting all lines besides matching the text also catches a second, different message.
        EXPECT_EQ(nimbralLog().size(), c.message == nullptr ? 0u : 1u);
        if (c.message != nullptr) {
            EXPECT_EQ(countLogged(LOG_ERR, c.message), 1);
        }
    }
    EXPECT_EQ(NIMBRAL_tlmb_open("navdata", 400, 5000), -ENOSYS);
    EXPECT_EQ(NIMBRAL_tlmb_put_sample(nullptr), -ENOSYS);
    // The bare engine ends with the case: no later case may reach it.
    Generic::ManagerSingleton::sThis = nullptr;
}

TEST(FacadeBeforeTheEngine, AnswersENODEVAndLogsOnce)
{
    qlog_record_clear();
    // The record is not cleared between the calls below, so the single line expected at the end
    // belongs to this first one; the other entries fail silently.
    EXPECT_EQ(NIMBRAL_takeoff_command(), -ENODEV);
    EXPECT_EQ(NIMBRAL_get_controller_state(), -ENODEV);
    EXPECT_EQ(NIMBRAL_tlmb_open("navdata", 400, 5000), -ENODEV);
    EXPECT_EQ(NIMBRAL_get_bbox_record_size(), -ENODEV);
    // The 7s are markers: without an engine the outputs must be left untouched. That is also why
    // one variable can stand for all seven words.
    float word = 7.0f;
    int32_t count = 7;
    NIMBRAL_get_navdata_values(&word, &word, &word, &word, &word, &word, &word, &count);
    NIMBRAL_set_vision_data(1.0f, 2.0f, 3.0f, 1, 0.5f);
    // Given null pointers, compute has to return before it uses its arguments.
    NIMBRAL_compute(nullptr, nullptr);
    NIMBRAL_flatTrim_command();
    EXPECT_EQ(word, 7.0f);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(nimbralLog().size(), 1u);
    EXPECT_EQ(countLogged(LOG_ERR, "NIMBRAL_takeoff_command called before NIMBRAL_new"), 1);
}

TEST(FacadeOtherProducts, EntriesSayTheyCannotBeUsed)
{
    struct Case {
        const char *name;
        void (*call)();
    } cases[] = {
        {"NIMBRAL_requestFlightMode", [] { NIMBRAL_requestFlightMode(3); }},
        {"NIMBRAL_set_gear_box_state", [] { NIMBRAL_set_gear_box_state(1); }},
        {"NIMBRAL_set_user_config_max_plane_mode_rotation_speed",
         [] { NIMBRAL_set_user_config_max_plane_mode_rotation_speed(90.0f); }},
        {"NIMBRAL_start_animation", [] { NIMBRAL_start_animation(2); }},
        {"NIMBRAL_stop_animation", [] { NIMBRAL_stop_animation(2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qlog_record_clear();
        c.call();
        // The whole record is compared, so the line must carry the entry's own name and be the
        // only one.
        EXPECT_EQ(nimbralLog(),
                  (std::vector<LoggedLine>{
                      {LOG_ERR, std::string(c.name) + " cannot be used for Mirel."}}));
    }
}

TEST_F(EngineTest, CommandsAndSettingsReachTheirObjects)
{
    // Drops whatever the set-up traced, so that the list below holds the calls of this case alone.
    traceStubs::trace().clear();
    // This check answers 0 and leaves no trace, so the expected list begins with takeOff.
    EXPECT_EQ(NIMBRAL_check_manual_flight_commands(), 0);
    EXPECT_EQ(NIMBRAL_takeoff_command(), 0);
    EXPECT_EQ(NIMBRAL_landing_command(), 0);
    EXPECT_EQ(NIMBRAL_emergency_command(), 0);
    EXPECT_EQ(NIMBRAL_pcmd_command(1, 0.5f, 0.5f, 0.5f, 0.5f), 0);
    NIMBRAL_flatTrim_command();
    NIMBRAL_cap_command(0.1f);
    NIMBRAL_set_user_config_max_altitude(10.0f);
    NIMBRAL_set_user_config_max_tilt(20.0f);
    NIMBRAL_set_user_config_max_vertical_speed(1.0f);
    NIMBRAL_set_user_config_max_rotation_speed(100.0f);
    EXPECT_EQ(NIMBRAL_set_user_config_banked_turn(1), 0);
    EXPECT_EQ(NIMBRAL_thrownTakeoffAborted_command(), 0);
    NIMBRAL_reset_battery_estimator();
    // One trace entry per forwarded call, in call order. The banked turn and the aborted thrown
    // take-off go to the optional object, and the battery reset goes to the estimator, not to the
    // flight configuration.
    EXPECT_EQ(traceStubs::trace(),
              (std::vector<std::string>{
                  "ManualFlightCommands::takeOff", "ManualFlightCommands::landing",
                  "ManualFlightCommands::emergency", "ManualFlightCommands::piloting",
                  "ManualFlightConfig::flatTrim", "ManualFlightConfig::setCap",
                  "ManualFlightConfig::setUserConfigMaxAltitude",
                  "ManualFlightConfig::setUserConfigMaxTilt",
                  "ManualFlightConfig::setUserConfigVerticalSpeed",
                  "ManualFlightConfig::setUserConfigRotationSpeed",
                  "ManualFlightOptional::setUserConfigBankedTurn",
                  "ManualFlightOptional::waitThrownTakeoffAborted",
                  "EstimatorManagerImpl::resetBatteryToFullCharge"}));
}

TEST_F(EngineTest, AnOptionalOperationThatAnswersENOSYSIsNamed)
{
    // Here the optional object exists but its operations refuse. The entry passes the result on
    // and logs its own name, where an engine without the object gets the general message.
    traceStubs::optionalResult() = -ENOSYS;
    qlog_record_clear();
    EXPECT_EQ(NIMBRAL_thrownTakeoff_command(), -ENOSYS);
    EXPECT_EQ(NIMBRAL_setGoDownRequest(1), -ENOSYS);
    EXPECT_EQ(
        countLogged(LOG_ERR, "NIMBRAL_thrownTakeoff_command is not implemented on this product"),
        1);
    EXPECT_EQ(countLogged(LOG_ERR, "NIMBRAL_setGoDownRequest is not implemented on this product"),
              1);
}

TEST_F(EngineTest, PlaneModeYawIsClampedToTheMaximumRotationSpeed)
{
    const float maximum = 1.7453292f;
    Mirel::ConfigManager::get()->usrConfigRotationSpeed.value = maximum;
    struct Case {
        float yaw;
        // The yaw is a fraction of the maximum, limited to one in either direction: 0.5 stores
        // about 0.873, while 3.0 stores 1.745 instead of 5.236. The negative side mirrors this.
        float stored;
    } cases[] = {{3.0f, maximum}, {-3.0f, -maximum}, {0.5f, 0.5f * maximum}, {0.0f, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaw);
        NIMBRAL_plane_mode_pcmd_command(1, 99.0f, c.yaw);
        EXPECT_EQ(data->usr_cmd_yaw, c.stored);
        EXPECT_EQ(data->usr_cmd_flag, 1);
    }
    NIMBRAL_plane_mode_pcmd_command(0, 0.0f, 0.0f);
    EXPECT_EQ(data->usr_cmd_flag, 0);
}

TEST_F(EngineTest, RunTimeValuesAreReadAndWrittenInPlace)
{
    // No step runs in this case: the getters read the shared data directly, so a value written
    // here is visible at once.
    data->controller_current_state = 7;
    EXPECT_EQ(NIMBRAL_get_controller_state(), 7);

    data->estimator_altitude = 1.5f;
    data->estimator_v_horz_m_s = {0.1f, 0.2f, 0.3f};
    float a, vx, vy, vz;
    NIMBRAL_get_altitude_and_speed(&a, &vx, &vy, &vz);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(vx, 0.1f);
    EXPECT_EQ(vy, 0.2f);
    EXPECT_EQ(vz, 0.3f);

    // Both kinds of alert are raised so that the clearing can be seen to touch the battery part
    // and leave the cut-out in place.
    data->mAlertMessages = {ALERT_BATTERY_LOW, ALERT_CUT_OUT};
    NIMBRAL_clear_battery_alerts();
    EXPECT_EQ(data->mAlertMessages.batteryAlerts, 0u);
    EXPECT_EQ(data->mAlertMessages.eventAlerts, ALERT_CUT_OUT);
}

TEST_F(EngineTest, VisionDataBecomesCurrentAtTheNextExchange)
{
    // Two writes before one exchange: the second replaces the first, so the step delivers 1.1 and
    // the 0.1 is lost, not queued.
    NIMBRAL_set_vision_data(0.1f, 0.2f, 0.3f, 1, 0.4f);
    NIMBRAL_set_vision_data(1.1f, 1.2f, 1.3f, 0, 1.4f);
    // Still the initial value, because the current copy changes only in the exchange that step
    // runs.
    EXPECT_EQ(data->data_from_vision.value.flow[0], 0.0f);
    step();
    const DataFromVision &current = data->data_from_vision.value;
    EXPECT_EQ(current.flow[0], 1.1f);
    EXPECT_EQ(current.flow[2], 1.3f);
    EXPECT_EQ(current.isValid, 0);
    EXPECT_EQ(current.quality, 1.4f);
}

TEST_F(EngineTest, ThrottleTrimIsHandedOverAndLogged)
{
    NIMBRAL_set_user_config_throttle_trim(-0.5f);
    // A reference to the setting itself, so the same name reads 0 before the step and -0.5 after
    // it.
    auto &trim = Mirel::ConfigManager::get()->usrThrottleTrim;
    EXPECT_EQ(trim.value, 0.0f);
    step();
    EXPECT_EQ(trim.value, -0.5f);
    EXPECT_EQ(countLogged(LOG_INFO, "setUserConfigThrottleTrim command"), 1);
    EXPECT_EQ(countLogged(LOG_INFO, "usrThrottleTrim = -0.500000"), 1);
}

// The header is built at construction; only a recorder without one warns.
TEST_F(EngineTest, AnEmptyHeaderWarnsAndTelemetryWaitsForOpen)
{
    // The accessor gives a const recorder, so a cast is needed to empty the header that
    // construction filled.
    const_cast<Mirel::BlackboxRecorder *>(engine->blackboxRecorder())->header.clear();
    qlog_record_clear();
    EXPECT_EQ(NIMBRAL_get_bbox_header_size(), 0);
    EXPECT_EQ(countLogged(LOG_WARNING, "Bbox header size is zero"), 1);
    // With an engine present but telemetry not opened, the answer is -EAGAIN, distinct from
    // -ENODEV for no engine and -ENOSYS for a missing feature.
    EXPECT_EQ(NIMBRAL_tlmb_put_sample(nullptr), -EAGAIN);
}

// Two readers run against one writer. Each record carries a single number in all its words, so a
// read that mixes two records shows up as a word that differs from the count. A torn read is only
// counted in the threads, and the check is made after both have ended.
TEST_F(EngineTest, TwoNavdataReadersEachGetOneWholeRecord)
{
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    auto reader = [&] {
        while (!done.load()) {
            float w[7];
            int32_t count;
            NIMBRAL_get_navdata_values(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &count);
            // Exact comparison works because a float holds whole numbers up to 16777216 without
            // rounding.
            for (float word : w)
                if (word != static_cast<float>(count))
                    torn++;
            reads++;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // The control thread's side: a record whose words all carry the step number.
    for (int32_t k = 1; k <= 2000 || reads.load() < 100; k++) {
        DataForVision &record = data->data_for_vision.value;
        record.halReadCount = k;
        for (int i = 0; i < 3; i++) {
            record.eulerAnglesRad[i] = static_cast<float>(k);
            record.integratedGyrosRad[i] = static_cast<float>(k);
        }
        record.altitudeVisionM = static_cast<float>(k);
        // The fields above are filled one at a time; sync then hands the record over as a whole.
        data->sync();
    }
    // Must come before the joins: the readers loop until they see it, and join would otherwise
    // wait forever.
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
