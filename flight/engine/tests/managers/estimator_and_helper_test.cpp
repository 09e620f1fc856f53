#include "manager_fixture.h"

namespace
{

using namespace Mirel;

class EstimatorTest : public ManagerTest
{
};

TEST_F(EstimatorTest, InitStartsOnlyWhenStillWithAReferencePressureAndASettledDrift)
{
    EstimatorStateInit &init = estimator->init;
    const float cold = config().pressureDriftCheckMaxTemperature;
    const float hot = cold + 1.0f;
    struct Case {
        bool immobile, reference, drift;
        float temperature;
        int decision;
    };
    for (const Case &c : {Case{true, true, true, cold, ESTIMATOR_INIT_OK},
                          Case{true, true, false, hot, ESTIMATOR_INIT_OK},
                          Case{true, true, false, cold, -1}, Case{false, true, true, hot, -1},
                          Case{true, false, true, hot, -1}}) {
        SCOPED_TRACE(testing::Message() << c.immobile << c.reference << c.drift << c.temperature);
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
    for (int i = 1; i < 2000; i++)
        ASSERT_EQ(init.decide(true, cold), -1) << i;
    EXPECT_EQ(init.decide(true, cold), ESTIMATOR_ERROR);
    EXPECT_FLOAT_EQ(init.waitingTime, 10.00018f);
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
    EXPECT_EQ(sent, (std::vector<SentNotification>{{1, {}}}));
    EXPECT_EQ(countLogged(LOG_INFO, "Running Rolling estimator entry"), 1);
    estimator->postEvent(ESTIMATOR_ROLLING);
    estimator->postEvent(ESTIMATOR_FLYING);
    step();
    EXPECT_EQ(estimator->fsm.getCurrentStateId(), 3);
    EXPECT_EQ(countLogged(LOG_INFO, "Running Flying estimator entry"), 1);
}

TEST_F(EstimatorTest, DataForVisionIsFilledAlsoWhileStopped)
{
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
    data->nimbral_init_ok = true;
    step();
    step();
    data->barometerIsDefective = true;
    step();
    EXPECT_EQ(sent, (std::vector<SentNotification>{{83, {1, 0, 0, 0}}}));
    EXPECT_EQ(countLogged(LOG_ERR, "Barometer is defective"), 1);
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    data->barometerIsDefective = false;
    step();
    data->barometerIsDefective = true;
    step();
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
