/*
 * Tests the estimation state machine and the helper's barometer check against stubbed processing
 * blocks. The stubs record each call by name, so most tests compare the exact sequence of block
 * operations of a step with an expected list. Answers set in the stubs steer the start-up
 * decision, which waits for a still drone, a reference pressure and a settled drift. Other tests
 * run full steps to follow the effects on the control machine, mainly the emergency raised when
 * the estimation fails. An event posted during an estimator step stays in its queue until the next
 * one, and several tests count steps on that basis.
 */
#include "manager_fixture.h"

namespace
{

using namespace Mirel;

using Trace = std::vector<std::string>;

class EstimatorTest : public ManagerTest
{
  protected:
    // The block operations of one estimator step.
    Trace estimatorStep()
    {
        // Clearing first limits the returned trace to this one step, leaving out calls made by the
        // setup or by earlier steps.
        traceStubs::trace().clear();
        estimator->compute();
        return traceStubs::trace();
    }

    // Still, with a reference pressure, and a drift that settles or not.
    void barometer(bool reference, bool drift)
    {
        data->estimator_immobile_detected = true;
        traceStubs::answer("SensorBaroProcessing::initPressureReference") = reference;
        traceStubs::answer("SensorBaroProcessing::isDriftAcceptable") = drift;
        // Sets the reference temperature exactly at the limit. Being above it would let start-up
        // skip the drift check, so at this value the drift answer decides.
        data->alt_compute_pressure.referenceTemperature = config().pressureDriftCheckMaxTemperature;
    }

    // The estimator in RunningRolling, its entry consumed.
    void startEstimation()
    {
        // Two steps are needed: the first finds all conditions met and queues the event, the
        // second takes it and performs the entry into state 2. Later traces therefore hold no
        // entry calls.
        barometer(true, true);
        estimator->compute();
        estimator->compute();
        ASSERT_EQ(estimator->fsm.getCurrentStateId(), 2);
    }

    // The sensor operations that open each traced Init step below, whatever the barometer answers.
    static const Trace &sensorsAtInit()
    {
        static const Trace trace{"SensorGyroAccProcessing::filterGyroscope",
                                 "SensorGyroAccProcessing::filterAccelerometer",
                                 "SharedEventDetection::detectImmobility"};
        return trace;
    }
};

// Joins two traces into one. The first is taken by value, so the constant lists used in the
// expectations are left unchanged.
Trace operator+(Trace first, const Trace &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(EstimatorTest, InitEntryPreparesTheFiltersTheCalibrationAndTheBarometer)
{
    traceStubs::trace().clear();
    estimator->init.onEnter();
    // The stub appends the argument to the recorded name, so the expected text is built from the
    // current setting and the test holds whether compensation is on or off.
    EXPECT_EQ(
        traceStubs::trace(),
        (Trace{"SensorGyroAccProcessing::initAccFilter", "SensorGyroAccProcessing::initGyroFilter",
               "AnglesEstimator::readCalibration", "SharedEventDetection::resetImmobilityDetection",
               std::string("SensorBaroProcessing::setAltitudeCompensationEnabled ") +
                   (ConfigManager::get()->enablePressureCompensation ? "true" : "false"),
               "SensorBaroProcessing::resetDriftCheck"}));
}

// The decision takes the barometer's answers: the reference is asked for until it is taken, the
// drift until it is accepted; estimation then starts in the same step.
TEST_F(EstimatorTest, InitDecidesFromTheBarometerAndStartsTheEstimation)
{
    // With the reference refused, the step asks for it and then for the drift, and makes no
    // decision yet.
    barometer(false, false);
    EXPECT_EQ(estimatorStep(),
              (sensorsAtInit() + Trace{"SensorBaroProcessing::initPressureReference",
                                       "SensorBaroProcessing::isDriftAcceptable",
                                       "BatteryVoltageEstimator::computeAtInit"}));
    barometer(true, false);
    estimatorStep();
    // From here on the step runs the barometer's normal compute in place of asking for the
    // reference, as the next trace shows.
    EXPECT_TRUE(estimator->init.barometerInitialised);
    barometer(true, true);
    EXPECT_EQ(estimatorStep(),
              (sensorsAtInit() +
               Trace{"SensorBaroProcessing::compute", "SensorBaroProcessing::isDriftAcceptable",
                     "SensorGyroAccProcessing::resetTemperatureFilter",
                     "AnglesEstimator::resetGyroBiasFilters",
                     "AnglesEstimator::initAttitudeFromAccelerometer",
                     "QuadVelocitiesEstimator::reset", "AerodynamicTorqueEstimator::reset",
                     "HeightEstimator::reset", "BatteryVoltageEstimator::computeAtInit"}));
    // The filters and estimators are reset in the deciding step, but the event is still waiting in
    // the queue. The state itself changes at the next step.
    EXPECT_EQ(
        std::vector<int32_t>(estimator->fsm.eventQueue.begin(), estimator->fsm.eventQueue.end()),
        std::vector<int32_t>{ESTIMATOR_INIT_OK});
}

// Single precision: the waiting time first passes 10 s at the 2000th still step. The control
// machine then enters Emergency in the next step, and not at every step after it.
TEST_F(EstimatorTest, ADriftThatNeverSettlesEndsInOneEmergencyAtThe2000thStillStep)
{
    data->nimbral_init_ok = true;
    sample.HAL_BLDC_result.motors_stopped = 1;
    // The reference is granted and the drift refused, so the waiting time is the only thing that
    // can end Init.
    barometer(true, false);
    // What the real barometer block writes.
    traceStubs::onCall() = [this](const std::string &name) {
        if (name == "SensorBaroProcessing::setDefective")
            data->barometerIsDefective = true;
    };
    ASSERT_EQ(config().pressureDriftCheckDuration, 10.0f);
    // This step counts as the first still one, which is why updates starts at 1 and the expected
    // total of 2000 includes it.
    step();
    int updates = 1;
    // Looks for the error in the queue. It can be seen there only between the step that posts it
    // and the next estimator step, so the loop has to test after every step.
    auto failed = [&] {
        const auto &queue = estimator->fsm.eventQueue;
        return std::find(queue.begin(), queue.end(), ESTIMATOR_ERROR) != queue.end();
    };
    // The limit of 3000 keeps the test from running forever if the error never comes. The count
    // check below would then fail.
    while (!failed() && updates < 3000) {
        // Cleared in each round, so after the loop the trace holds the failing step alone. Finding
        // setDefective in it ties that call to the step that gave up.
        traceStubs::trace().clear();
        step();
        updates++;
    }
    EXPECT_EQ(updates, 2000);
    // About 5 ms is added at each step. Rounding in single precision makes the sum slightly more
    // than 10 after 2000 additions, so the exact step depends on using float for the sum.
    EXPECT_FLOAT_EQ(estimator->init.waitingTime, 10.00018f);
    EXPECT_NE(std::find(traceStubs::trace().begin(), traceStubs::trace().end(),
                        "SensorBaroProcessing::setDefective"),
              traceStubs::trace().end());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (SentNotification{83, {1, 0, 0, 0}}));
    // The next step takes the barometer report and the error's emergency together: Emergency is
    // entered, and entered again on its own event; after that no step enters it again.
    step();
    EXPECT_EQ(estimator->fsm.getCurrentStateId(), 1);
    EXPECT_EQ(state(), STATE_EMERGENCY);
    EXPECT_EQ(countLogged(LOG_INFO, "Emergency entry"), 2);
    for (int i = 0; i < 20; i++)
        step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    EXPECT_EQ(countLogged(LOG_INFO, "Emergency entry"), 2);
    // The hook captures the fixture, so it must not outlive this test.
    traceStubs::onCall() = nullptr;
}

// The rolling step learns the gyro bias but the flying step does not; a flat trim asked in
// flight waits for the first rolling step.
TEST_F(EstimatorTest, AFlatTrimAskedInFlightRunsAtTheFirstRollingStep)
{
    startEstimation();
    estimator->postEvent(ESTIMATOR_FLYING);
    data->usr_cmd_flat_trim = true;
    // The request is made before this step, yet the trace must hold no flat trim and the flag must
    // stay set. That is how the request survives until rolling.
    Trace flying = estimatorStep();
    EXPECT_EQ(std::count(flying.begin(), flying.end(), "AnglesEstimator::flatTrim"), 0);
    EXPECT_TRUE(data->usr_cmd_flat_trim);
    estimator->postEvent(ESTIMATOR_ROLLING);
    Trace rolling = estimatorStep();
    EXPECT_EQ(rolling.back(), "AnglesEstimator::flatTrim");
    EXPECT_FALSE(data->usr_cmd_flat_trim);
    // The flat trim ran once and cleared its flag, so the following rolling step ends with its
    // usual last block.
    EXPECT_EQ(estimatorStep().back(), "VerticalModelEstimator::compute");
}

TEST_F(EstimatorTest, EachRunningStateStepsItsBlocksInItsOrder)
{
    startEstimation();
    const Trace rolling{"BrushMotorModelEstimator::compute",
                        "BatteryVoltageEstimator::compute",
                        "SensorGyroAccProcessing::filterGyroscope",
                        "SensorGyroAccProcessing::filterAccelerometer",
                        "SensorUSProcessing::compute",
                        "SharedEventDetection::detectImmobility",
                        "SensorBaroProcessing::compute",
                        "SensorGyroAccProcessing::computeAccNorm",
                        "AnglesEstimator::updateGyroBias",
                        "AnglesEstimator::compute",
                        "AnglesEstimator::updateEulerAndRotation",
                        "SensorGyroAccProcessing::computeHorizontalFrameAcceleration",
                        "SensorGyroAccProcessing::computeHorizontalFrameGyro",
                        "SensorGyroAccProcessing::integrateGyros",
                        "VerticalModelEstimator::compute"};
    EXPECT_EQ(estimatorStep(), (rolling));
    config().usrConfigAccessory.value = 2;
    // With accessory 2 the rolling step is the same list without the gyro bias update. Deriving it
    // from the rolling list keeps the two from drifting apart.
    Trace boat = rolling;
    boat.erase(std::find(boat.begin(), boat.end(), "AnglesEstimator::updateGyroBias"));
    EXPECT_EQ(estimatorStep(), (boat));

    const Trace flying{"BrushMotorModelEstimator::compute",
                       "BatteryVoltageEstimator::compute",
                       "SensorGyroAccProcessing::filterGyroscope",
                       "SensorGyroAccProcessing::filterAccelerometer",
                       "SensorBaroProcessing::compute",
                       "SensorBaroProcessing::compensateAltitude",
                       "SensorUSProcessing::compute",
                       "SensorGyroAccProcessing::computeAccNorm",
                       "SensorOpticalFlowProcessing::compute",
                       "AnglesEstimator::compute",
                       "AnglesEstimator::updateEulerAndRotation",
                       "SensorGyroAccProcessing::computeHorizontalFrameAcceleration",
                       "SensorUSProcessing::updateModeCommand",
                       "SensorGyroAccProcessing::integrateGyros"};
    // The event and the flag are independent: the estimator enters its flying state while the
    // controller still reports that it is not flying.
    estimator->postEvent(ESTIMATOR_FLYING);
    data->controller_is_flying = false;
    // Four entry operations come before the regular ones, in this step alone. Height is computed
    // for the ground as long as the controller is not flying.
    EXPECT_EQ(estimatorStep(),
              (Trace{"HeightEstimator::setVisionAltitude", "QuadVelocitiesEstimator::reset",
                     "AerodynamicTorqueEstimator::reset", "HeightEstimator::initKalmanFilter"} +
               flying +
               Trace{"VerticalModelEstimator::compute", "HeightEstimator::computeOnGround"}));
    // The same state now runs the Kalman steps, the velocity estimate and the two fly-away
    // detections in place of the ground computation. Predict comes before the choice of
    // measurements and the update.
    data->controller_is_flying = true;
    EXPECT_EQ(estimatorStep(),
              (flying + Trace{"VerticalModelEstimator::compute", "HeightEstimator::predict",
                              "HeightEstimator::selectMeasurements", "HeightEstimator::update",
                              "QuadVelocitiesEstimator::compute",
                              "QuadEventDetectionController::detectFlyAwayWithPressure",
                              "QuadEventDetectionController::detectFlyAwayWithAltitudeError"}));
}

TEST_F(EstimatorTest, InitStartsOnlyWhenStillWithAReferencePressureAndASettledDrift)
{
    EstimatorStateInit &init = estimator->init;
    const float cold = config().pressureDriftCheckMaxTemperature;
    // One degree of configured scale above the limit is enough to count as hot. The case with a
    // refused drift succeeds when hot and waits when exactly at the limit, so the limit itself
    // still requires a settled drift.
    const float hot = cold + 1.0f;
    struct Case {
        bool immobile, reference, drift;
        float temperature;
        int decision;
    };
    for (const Case &c :
         {Case{true, true, true, cold, ESTIMATOR_INIT_OK},
          Case{true, true, false, hot, ESTIMATOR_INIT_OK}, Case{true, true, false, cold, -1},
          Case{false, true, true, hot, -1}, Case{true, false, true, hot, -1}}) {
        SCOPED_TRACE(testing::Message() << c.immobile << c.reference << c.drift << c.temperature);
        // The flags are set directly, so each case tests the decision without any answer from the
        // barometer blocks. The last two cases are hot and settled, yet movement or a lacking
        // reference still gives -1.
        init.barometerInitialised = c.reference;
        init.driftAcceptable = c.drift;
        EXPECT_EQ(init.decide(c.immobile, c.temperature), c.decision);
    }
}

TEST_F(EstimatorTest, ADriftThatNeverSettlesFailsAtThe2000thStillStep)
{
    EstimatorStateInit &init = estimator->init;
    init.barometerInitialised = true;
    init.driftAcceptable = false;
    const float cold = config().pressureDriftCheckMaxTemperature;
    ASSERT_EQ(config().pressureDriftCheckDuration, 10.0f);
    // Calls 1 to 1999 must each return -1, and the call after the loop is number 2000. This
    // repeats the timing of the full-step test on the decision function alone, where no other
    // block can influence it.
    for (int i = 1; i < 2000; i++)
        ASSERT_EQ(init.decide(true, cold), -1) << i;
    EXPECT_EQ(init.decide(true, cold), ESTIMATOR_ERROR);
    EXPECT_FLOAT_EQ(init.waitingTime, 10.00018f);
    // One call while moving sets the waiting time back to 0, so the limit applies to an unbroken
    // still period and not to the total time in Init.
    EXPECT_EQ(init.decide(false, cold), -1);
    EXPECT_EQ(init.waitingTime, 0.0f);
}

// The error state forces an emergency, but does not keep re-entering Emergency once there.
TEST_F(EstimatorTest, TheErrorStatePostsAnEmergencyOnlyOutsideEmergency)
{
    data->nimbral_init_ok = true;
    step();
    step();
    ASSERT_EQ(state(), STATE_LANDED);
    estimator->postEvent(ESTIMATOR_ERROR);
    step();
    EXPECT_EQ(countLogged(LOG_ERR, "ESITMATION FSM ERROR STATE ENTRY"), 1);
    EXPECT_EQ(state(), STATE_EMERGENCY);
    for (int i = 0; i < 5; i++) {
        // The two machines are run one by one here instead of through step, because the controller
        // empties its queue when it runs. Looking in between shows that the error state posted
        // nothing.
        estimator->compute();
        EXPECT_TRUE(controller->fsm.eventQueue.empty());
        controller->compute();
    }
    EXPECT_EQ(state(), STATE_EMERGENCY);
}

TEST_F(EstimatorTest, LeavingInitReportsTheEngineInitialised)
{
    estimator->postEvent(ESTIMATOR_INIT_OK);
    step();
    EXPECT_TRUE(data->nimbral_init_ok);
    // The list must hold exactly this one notification, with an empty payload.
    EXPECT_EQ(sent, (std::vector<SentNotification>{{1, {}}}));
    EXPECT_EQ(countLogged(LOG_INFO, "Running Rolling estimator entry"), 1);
    // Both events are queued before the step and both are taken in it, so the machine finishes in
    // state 3, the flying one.
    estimator->postEvent(ESTIMATOR_ROLLING);
    estimator->postEvent(ESTIMATOR_FLYING);
    step();
    EXPECT_EQ(estimator->fsm.getCurrentStateId(), 3);
    EXPECT_EQ(countLogged(LOG_INFO, "Running Flying estimator entry"), 1);
}

TEST_F(EstimatorTest, DataForVisionIsFilledAlsoWhileStopped)
{
    // Stopping the estimator must not stop this copy. Values written after the stop have to appear
    // in the vision record at the next compute.
    estimator->stop();
    sample.number_HAL_read_call = 42;
    data->estimator_altitude_vision = 1.5f;
    data->estimator_fused_euler_angles_rad << 0.1f, 0.2f, 0.3f;
    data->estimator_integrated_gyros_values << 1.0f, 2.0f, 3.0f;
    estimator->compute();
    const DataForVision &vision = data->data_for_vision.value;
    EXPECT_EQ(vision.halReadCount, 42);
    EXPECT_EQ(vision.altitudeVisionM, 1.5f);
    EXPECT_EQ(vision.eulerAnglesRad[2], 0.3f);
    EXPECT_EQ(vision.integratedGyrosRad[0], 1.0f);
}

TEST_F(ManagerTest, ADefectiveBarometerIsReportedOnce)
{
    helper->compute();
    EXPECT_EQ(traceStubs::trace(),
              std::vector<std::string>{"SensorBaroProcessing::checkDefective"});
    // Set by hand instead of through the estimator, so the notification sent on leaving its Init
    // does not appear and sent holds the barometer report alone.
    data->nimbral_init_ok = true;
    step();
    step();
    data->barometerIsDefective = true;
    step();
    EXPECT_EQ(sent, (std::vector<SentNotification>{{83, {1, 0, 0, 0}}}));
    EXPECT_EQ(countLogged(LOG_ERR, "Barometer is defective"), 1);
    // The report goes out in the step that first sees the flag, and Emergency is expected one step
    // later.
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    // The flag drops and rises again, and still no second report is sent. This differs from the
    // IMU, where each new defect is reported.
    data->barometerIsDefective = false;
    step();
    data->barometerIsDefective = true;
    step();
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
