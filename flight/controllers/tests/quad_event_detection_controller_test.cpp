/*
 * Tests the detectors that turn sensor, attitude and altitude records into flags for cut-out,
 * take-off, ground contact, fly-away, range and tilt. A test sets thresholds and inputs by name,
 * calls one detector as often as its timers or counters need, and reads the flag back from the
 * store. The cut-out and ground tests share a ring of recent samples, which sample() has to fill
 * first. Much of the checking sits on the boundaries: a value equal to its threshold, the last
 * call before a count is full, and what a reset clears or keeps.
 */
#include "quad_event_detection_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace
{

using Eigen::Quaternionf;
using Eigen::Vector3f;
using Nimbral::QuadEventDetectionController;

constexpr float degree = std::numbers::pi_v<float> / 180.0f;

class EventDetectionTest : public BlockTest
{
  protected:
    EventDetectionTest()
    {
        // Coefficients {1, 0} over {1, 0} make the filter y = x: samples pass unchanged, so the
        // tests can state the history in raw values.
        for (const char *b : {"cutoutDetectionFilterCoefB", "takeoffDetectionFilterBCoeff",
                              "gpsSpeedDownGndDetectFilterBCoeff"})
            param<Eigen::VectorXf>(b) = coefficients({1.0f, 0.0f});
        for (const char *a : {"cutoutDetectionFilterCoefA", "takeoffDetectionFilterACoeff",
                              "gpsSpeedDownGndDetectFilterACoeff"})
            param<Eigen::VectorXf>(a) = coefficients({1.0f, 0.0f});
        param<int32_t>("cutoutBufferSize") = 3;
        param<float>("adcTs") = 0.005f;
        param<float>("cutoutDetectionAcceleroThreshold") = 20.0f;
        param<float>("cutoutDiffGyroThreshold") = 2.0f;
        param<float>("acczGroundDetectThreshold") = 20.0f;
        param<float>("gyroDiffGroundDetectThreshold") = 2.0f;
        param<float>("cutoutDetectionErrorPhiThreshold") = 30.0f;
        param<float>("cutoutDetectionErrorThetaThreshold") = 30.0f;
        param<int32_t>("cutoutDetectionDetectime") = 5;
        param<int32_t>("cutoutDetectionCounterTime") = 3;
        // Equal attitudes mean no angle error; a test then rolls the estimate alone.
        datum<Quaternionf>("estimator_attitude_quaternion").setIdentity();
        datum<Quaternionf>("controllerAttitudeQuaternionRef").setIdentity();
    }
    QuadEventDetectionController &block()
    {
        if (!built)
            built.emplace(store, blockNode("QuadEventDetectionController"),
                          Nimbral::eventDetectRawSensors::initFunctions());
        return *built;
    }
    // One step of the history with this raw acceleration and gyro.
    void sample(const Vector3f &acc, const Vector3f &gyro)
    {
        datum<Vector3f>("sensor_acc_raw_m_s2") = acc;
        datum<Vector3f>("sensor_gyro_raw_rad_s") = gyro;
        block().updateSensorBuffers();
    }
    bool flag(const char *name) { return datum<bool>(name); }
    void roll(const char *name, float angle)
    {
        datum<Quaternionf>(name) = Quaternionf(Eigen::AngleAxisf(angle, Vector3f::UnitX()));
    }
    void cutOutTests(bool angle, bool vertical, bool all)
    {
        // The order of the three switches is angle error, vertical spike, spike on all axes.
        param<CutOutStruct>("cutOutDetectionConfig") = {angle, vertical, all};
    }

    std::optional<QuadEventDetectionController> built;
};

TEST_F(EventDetectionTest, TheHistoryIsARingOfFilteredSamples)
{
    for (int32_t size : {1, 3}) {
        SCOPED_TRACE(size);
        // The size parameter is changed while no block exists, so the next one starts with a new
        // ring of that size.
        built.reset();
        param<int32_t>("cutoutBufferSize") = size;
        sample({3.0f, 4.0f, -12.0f}, {0.0f, 3.0f, 4.0f});
        const Eigen::MatrixXf &h = block().sensorHistory();
        ASSERT_EQ(h.cols(), size);
        // The rows are z, the norm of x and y, the full norm, and the norm of the gyro change.
        // Here sqrt(9 + 16) = 5, sqrt(25 + 144) = 13, and the gyro moved from zero by sqrt(9 + 16)
        // = 5.
        EXPECT_EQ(h.col(0), Eigen::Vector4f(-12.0f, 5.0f, 13.0f, 5.0f));
        sample({0.0f, 0.0f, 1.0f}, {0.0f, 3.0f, 4.0f});
        EXPECT_EQ(h(3, 1 % size), 0.0f);
        sample({0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f});
        sample({0.0f, 0.0f, 7.0f}, {0.0f, 0.0f, 0.0f});
        EXPECT_EQ(h(0, 3 % size), 7.0f); // the fourth step overwrites the first column with 3
    }
}

TEST_F(EventDetectionTest, AngleCutOutFollowsItsTimerAndCounter)
{
    cutOutTests(true, false, false);
    const struct {
        const char *name;
        // One entry per call: 1 puts the roll at 45 degrees, above the 30 allowed, and expected is
        // the flag right after that call. With the times 5 and 3, four calls in a row are not
        // enough and five are, while a second excess three calls after the first detects at once.
        // Six calls after it, the excess only starts anew.
        std::vector<bool> exceeded, expected;
    } cases[] = {
        {"four", {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}},
        {"five, with counter", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1}},
        {"gap of two, with timer", {1, 0, 0, 1}, {0, 0, 0, 1}},
        {"after D calls only re-arms", {1, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        block().resetCutOutDetection();
        for (size_t k = 0; k < c.exceeded.size(); ++k) {
            roll("estimator_attitude_quaternion", c.exceeded[k] ? 45.0f * degree : 0.0f);
            block().detectCutOut();
            EXPECT_EQ(flag("controller_cutout_detected"), c.expected[k]) << k;
        }
    }
    // D = 0 never detects.
    param<int32_t>("cutoutDetectionDetectime") = 0;
    block().resetCutOutDetection();
    roll("estimator_attitude_quaternion", 45.0f * degree);
    for (int k = 0; k < 10; ++k) {
        block().detectCutOut();
        EXPECT_FALSE(flag("controller_cutout_detected"));
    }
    // 30.9 degrees count as 30: not above a threshold of 30.
    param<int32_t>("cutoutDetectionDetectime") = 5;
    block().resetCutOutDetection();
    roll("estimator_attitude_quaternion", 30.9f * degree);
    block().detectCutOut();
    EXPECT_EQ(block().angleErrorTimer(), 0);
    // 31.5 counts as 31, above 30, and loads the timer with the detection time of 5.
    roll("estimator_attitude_quaternion", 31.5f * degree);
    block().detectCutOut();
    EXPECT_EQ(block().angleErrorTimer(), 5);
}

TEST_F(EventDetectionTest, TheWindowTestsScanAllColumns)
{
    const Vector3f still(0.0f, 0.0f, 0.0f);
    // 3 axes: the spike and the gyro step in different columns.
    cutOutTests(false, false, true);
    // A spike of 25 against 20 goes into the first column, a gyro change of 3 against 2 into the
    // second: the two need not share a column.
    sample({25.0f, 0.0f, 0.0f}, still);
    sample(still, {3.0f, 0.0f, 0.0f});
    block().detectCutOut();
    EXPECT_TRUE(flag("controller_cutout_detected"));
    // Vertical: a large z that does not dominate its own column does not count.
    cutOutTests(false, true, false);
    // z = 25 in size exceeds 20, but the horizontal 30 is larger. The gyro returning from 3 to 0
    // is a change of 3, so only the dominance rule stops the detection.
    sample({30.0f, 0.0f, -25.0f}, still);
    block().detectCutOut();
    EXPECT_FALSE(flag("controller_cutout_detected"));
    sample({0.0f, 0.0f, -25.0f}, {3.0f, 0.0f, 0.0f});
    block().detectCutOut();
    EXPECT_TRUE(flag("controller_cutout_detected"));
    // None enabled: false, and the angle timer untouched.
    cutOutTests(true, false, false);
    // Loads the timer with 5 through the angle test; the later call with no test enabled must give
    // false and leave that 5 alone.
    roll("estimator_attitude_quaternion", 45.0f * degree);
    block().detectCutOut();
    cutOutTests(false, false, false);
    block().detectCutOut();
    EXPECT_FALSE(flag("controller_cutout_detected"));
    EXPECT_EQ(block().angleErrorTimer(), 5);
    // Emergency landing follows the window: flagged, then cleared once the spike has left.
    block().detectGroundForEmergencyLanding();
    EXPECT_TRUE(flag("controller_ground_detected"));
    // Three steady samples replace all three columns. The first still holds a gyro change of 3, so
    // the check also shows that this alone flags nothing.
    for (int k = 0; k < 3; ++k)
        sample(still, still);
    block().detectGroundForEmergencyLanding();
    EXPECT_FALSE(flag("controller_ground_detected"));
}

class TakeoffTest : public EventDetectionTest
{
  protected:
    TakeoffTest()
    {
        // These counters are static, shared by all blocks in the process; left alone they would
        // carry counts from one test into the next.
        QuadEventDetectionController::sTakeoffAccCount = 0;
        QuadEventDetectionController::sTakeoffSaturationCount = 0;
        param<float>("rpmMinForTakeoff") = 100.0f;
        param<float>("heightFeedforwardCommandMax") = 200.0f;
        param<float>("takeOffDetectionAcceleroThreshold") = -10.5f;
        param<int32_t>("takeOffDetectionAcceleroCount") = 3;
        param<int32_t>("takeoffDetectionSaturationMaxCount") = 10;
        param<float>("takeoffDetectionPressureMinHeight") = 0.5f;
    }
    void call(float command, float accZ)
    {
        datum<float>("controller_motor_cmd_ff_compensated") = command;
        datum<Vector3f>("sensor_acc_raw_m_s2").z() = accZ;
        block().detectTakeoff();
    }
};

TEST_F(TakeoffTest, TheAccelerometerCountsConsecutiveCalls)
{
    for (bool expected : {false, false, true}) {
        call(150.0f, -11.0f);
        EXPECT_EQ(flag("controller_takeoff_detected"), expected);
    }
    call(150.0f, -9.0f); // at the threshold or above restarts
    EXPECT_FALSE(flag("controller_takeoff_detected"));
    // A required count of 0 is met without any matching sample, so an acceleration of 0 detects
    // too.
    param<int32_t>("takeOffDetectionAcceleroCount") = 0;
    call(150.0f, 0.0f);
    EXPECT_TRUE(flag("controller_takeoff_detected"));
    // A command of 50, under the minimum of 100, clears both the flag and the count.
    call(50.0f, -11.0f);
    EXPECT_FALSE(flag("controller_takeoff_detected"));
    EXPECT_EQ(QuadEventDetectionController::sTakeoffAccCount, 0);
}

TEST_F(TakeoffTest, SaturationFailsOrDetectsOnTheEleventhCall)
{
    for (bool failure : {true, false}) {
        SCOPED_TRACE(failure);
        param<bool>("enableTakeoffGndFailureDetection") = failure;
        call(50.0f, 0.0f); // clears both counters
        for (int k = 1; k <= 11; ++k) {
            // 250 is above the limit of 200, and zero acceleration keeps the accelerometer count
            // out of it. The count has to exceed 10, hence call 11.
            call(250.0f, 0.0f);
            const bool over = k == 11;
            EXPECT_EQ(flag("controller_takeoff_failed"), failure && over) << k;
            EXPECT_EQ(flag("controller_takeoff_detected"), !failure && over) << k;
            // Resetting halfway must not postpone the result: call 11 still decides.
            if (k == 5)
                block().resetTakeoffDetection(); // the counters survive
        }
        EXPECT_EQ(QuadEventDetectionController::sTakeoffSaturationCount, 11);
    }
}

class LandingTest : public EventDetectionTest
{
  protected:
    LandingTest()
    {
        param<float>("altGroundDetectThreshold") = 0.3f;
        param<float>("altitudeMaxForGroundDetection") = 5.0f;
        param<float>("gotofixDurationForPressureGroundDetection") = 2.0f;
        param<float>("altitudeIncreaseDurationForPressureGroundDetection") = 1.0f;
        param<float>("speedHorizMaxForPressureGroundDetection") = 0.5f;
        datum<float>("estimator_altitude_vision") = 1.0f;
        datum<float>("controllerVerticalSpeedRef") = -0.5f;
    }
    void pressure(float p)
    {
        datum<AltitudeComputationData>("alt_compute_pressure").pressureAltitudeFiltered = p;
    }
};

TEST_F(LandingTest, ThePressureStallNeedsBothPhases)
{
    block().resetGroundDetection();
    pressure(1.0f);
    float t = 0.0f;
    // t grows by the same float additions as the block's timer, so both gather the same rounding
    // error; 2 s take about 400 calls.
    while (t < 2.0f) {
        block().detectGroundForLanding();
        t += 0.005f;
    }
    EXPECT_FLOAT_EQ(block().pressureGroundTimer(), t);
    EXPECT_EQ(block().pressureGroundReference(), 1.0f);
    // A fall to the reference restarts the second phase.
    for (int k = 0; k < 100; ++k)
        block().detectGroundForLanding();
    // After 0.5 s of the second phase the altitude drops to 0.9, below the reference of 1.0. The
    // timer returns to the 2 s of the first phase and 0.9 becomes the reference.
    pressure(0.9f);
    block().detectGroundForLanding();
    EXPECT_EQ(block().pressureGroundTimer(), 2.0f);
    EXPECT_EQ(block().pressureGroundReference(), 0.9f);
    pressure(1.0f);
    while (block().pressureGroundTimer() < 3.0f) {
        EXPECT_FALSE(flag("controller_ground_detected"));
        block().detectGroundForLanding();
    }
    // The flag may lag the timer: the call that brings it to 3 s is not checked, but the one after
    // it must flag.
    block().detectGroundForLanding();
    EXPECT_TRUE(flag("controller_ground_detected"));

    // A fast horizontal speed during the first phase resets it.
    block().resetGroundDetection();
    block().detectGroundForLanding();
    // Exactly the limit of 0.5 is already too fast.
    datum<Vector3f>("estimator_v_horz_m_s") = {0.5f, 0.0f, 0.0f};
    block().detectGroundForLanding();
    EXPECT_EQ(block().pressureGroundTimer(), 0.0f);
}

TEST_F(LandingTest, TheAcceleroGyroTestRunsOneSecondAfterLeavingTheThreshold)
{
    // z of -25 and a gyro change of 3 exceed both ground thresholds, so the outcome below depends
    // on whether the test is run.
    sample({0.0f, 0.0f, -25.0f}, {3.0f, 0.0f, 0.0f});
    // Above the threshold right after a reset: not run.
    block().resetGroundDetection();
    block().detectGroundForLanding();
    EXPECT_FALSE(flag("controller_ground_detected"));
    // Armed under it, then the countdown runs for 1 s above it.
    datum<float>("estimator_altitude_vision") = 0.1f;
    block().detectGroundForLanding();
    EXPECT_TRUE(flag("controller_ground_detected"));
    datum<float>("estimator_altitude_vision") = 1.0f;
    param<float>("altitudeMaxForGroundDetection") = 0.0f;
    int runs = 0;
    // 300 calls of 0.005 s cover 1.5 s, beyond the 1 s countdown; a reset comes before each call,
    // and none may flag.
    for (int k = 0; k < 300; ++k) {
        block().resetGroundDetection();
        block().detectGroundForLanding();
        runs += flag("controller_ground_detected");
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(EventDetectionTest, FlyAwayFollowsCommandedClimbsOnly)
{
    param<float>("speedZRefThresholdForFlyawayDetection") = 0.2f;
    param<float>("maxAltitudePressureError") = 1.0f;
    auto &p = datum<AltitudeComputationData>("alt_compute_pressure").pressureAltitudeFiltered;
    p = 2.0f;
    block().initFlyAwayReference();
    EXPECT_EQ(block().flyAwayPressureReference(), 2.0f);
    // A commanded climb above 0.2 moves the reference along, so the jump from 2 to 10 counts as
    // intended and not as an error of 8.
    datum<float>("controllerVerticalSpeedRef") = 1.0f;
    p = 10.0f;
    block().detectFlyAwayWithPressure();
    EXPECT_EQ(block().flyAwayPressureReference(), 10.0f);
    EXPECT_FALSE(flag("controllerFlyAwayDetected"));
    datum<float>("controllerVerticalSpeedRef") = 0.0f;
    p = 11.0f; // exactly the margin
    block().detectFlyAwayWithPressure();
    EXPECT_FALSE(flag("controllerFlyAwayDetected"));
    p = 11.5f;
    block().detectFlyAwayWithPressure();
    EXPECT_TRUE(flag("controllerFlyAwayDetected"));
    datum<float>("controllerVerticalSpeedRef") = 1.0f;
    block().detectFlyAwayWithPressure();
    EXPECT_EQ(block().flyAwayPressureReference(), 10.0f); // latched: no longer moves
}

TEST_F(EventDetectionTest, TheAltitudeErrorTimerNeedsAnUninterruptedExcess)
{
    param<float>("altitudeErrorThreshold") = 1.0f;
    param<float>("durationForFlyawayDetection") = 1.0f;
    datum<bool>("controller_is_flying") = true;
    datum<uint32_t>("controller_current_state") = 6;
    datum<float>("estimator_altitude") = 3.0f;
    // Half of the 200 calls needed, so that the single call at the margin has a running timer to
    // clear.
    for (int k = 0; k < 100; ++k)
        block().detectFlyAwayWithAltitudeError();
    datum<float>("estimator_altitude") = 1.0f; // at the margin: not above it
    block().detectFlyAwayWithAltitudeError();
    EXPECT_EQ(block().flyAwayTimer(), 0.0f);
    datum<float>("estimator_altitude") = 3.0f;
    datum<uint32_t>("controller_current_state") = 3;
    block().detectFlyAwayWithAltitudeError();
    EXPECT_EQ(block().flyAwayTimer(), 0.0f);
    datum<uint32_t>("controller_current_state") = 6;
    int calls = 0;
    // 1 s at 0.005 s per call is 200 calls; the rounding of the summed float may ask for one more.
    // The bound of 1000 ends the loop if detection never comes.
    while (!flag("controllerFlyAwayDetected") && calls < 1000) {
        block().detectFlyAwayWithAltitudeError();
        ++calls;
    }
    EXPECT_GE(calls, 200);
    EXPECT_LE(calls, 201);
}

TEST_F(EventDetectionTest, SafeAndInvalidRangeCountSamples)
{
    param<uint16_t>("disconnectionSamplesSafeRange") = 5;
    param<float>("disconnectionAltitudeThreshold") = 1.0f;
    param<int32_t>("invalidRangeNoUSCounterThreshold") = 10;
    const auto feed = [this](float us, int n) {
        datum<float>("estimator_altitude_us_raw") = us;
        for (int k = 0; k < n; ++k)
            block().detectSafeRange();
    };
    const struct {
        const char *name;
        // Pairs of a reading and its number of calls. The count has to exceed 5, so six calls in
        // range detect; a gap of five keeps the five already counted, a gap of six discards them.
        std::vector<std::pair<float, int>> pattern;
        bool detected;
    } cases[] = {
        {"six in range", {{0.5f, 6}}, true},
        {"five in, five out, one in", {{0.5f, 5}, {2.0f, 5}, {0.5f, 1}}, true},
        {"five in, six out, one in", {{0.5f, 5}, {2.0f, 6}, {0.5f, 1}}, false},
        {"zero is out of range", {{0.0f, 6}}, false},
        {"equal is out of range", {{1.0f, 6}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        block().resetSafeRangeDetection();
        for (auto [us, n] : c.pattern)
            feed(us, n);
        EXPECT_EQ(flag("controllerSafeRangeDetection"), c.detected);
    }

    // Equal counts as usable for the invalid-range test.
    block().resetSafeRangeDetection();
    datum<float>("estimator_altitude_us_raw") = 1.0f;
    datum<bool>("controller_goDownRequest") = true;
    for (int k = 0; k < 20; ++k)
        block().detectInvalidRange();
    EXPECT_FALSE(flag("controller_invalidRange"));
    datum<float>("estimator_altitude_us_raw") = 2.0f;
    datum<bool>("controller_goDownRequest") = false;
    for (int k = 0; k < 12; ++k)
        block().detectInvalidRange();
    EXPECT_FALSE(flag("controller_invalidRange"));
    block().resetSafeRangeDetection();
    datum<bool>("controller_goDownRequest") = true;
    for (int k = 1; k <= 11; ++k) {
        block().detectInvalidRange();
        EXPECT_EQ(flag("controller_invalidRange"), k == 11) << k;
    }
}

TEST_F(EventDetectionTest, TooMuchAngleAndBoatModeAttitude)
{
    param<float>("cosMaxAngle") = 0.5f;
    roll("estimator_attitude_quaternion", 61.0f * degree);
    block().detectTooMuchAngle();
    EXPECT_TRUE(flag("controller_too_much_angle_detected"));
    datum<Quaternionf>("estimator_attitude_quaternion").setIdentity();
    block().detectTooMuchAngle();
    EXPECT_FALSE(flag("controller_too_much_angle_detected"));
    const Quaternionf q(Eigen::AngleAxisf(60.0f * degree, Vector3f::UnitX()));
    // The limit is computed from the same quaternion the block reads, as the cosine of the tilt
    // for a pure roll. The angle then sits right on its limit, which must not count as too much.
    param<float>("cosMaxAngle") = 1.0f - 2.0f * q.x() * q.x();
    datum<Quaternionf>("estimator_attitude_quaternion") = q;
    block().detectTooMuchAngle();
    EXPECT_FALSE(flag("controller_too_much_angle_detected"));

    // Sailing: a pure roll r gives cz = cos r and ly = sin r.
    param<float>("sinMaxFrontAngle") = -1.0f;
    param<float>("cosMaxBackAngle") = 1.0f;
    param<float>("sinMaxLateralAngle") = 0.5f;
    // The sine limit of 0.5 lies at 30 degrees: 20 and -25 pass, 35 with its sine of 0.574 does
    // not.
    for (auto [angle, invalid] : {std::pair{20.0f, false}, {-25.0f, false}, {35.0f, true}}) {
        SCOPED_TRACE(angle);
        block().resetAquiloDetection();
        roll("estimator_attitude_quaternion", angle * degree);
        block().detectAquiloInvalidAngle();
        EXPECT_EQ(flag("controller_aquiloInvalidAngle"), invalid);
    }

    // Tilt: a constant rate never finishes it; a step of the y rate does.
    param<float>("maxTilt") = 0.2f;
    param<float>("gyroThresholdForSailingPositionDetection") = 1.0f;
    // Well above the limit of 0.2, so the angle cannot finish the tilt and only the gyro can.
    datum<Vector3f>("estimator_fused_euler_angles_rad").y() = 1.0f;
    datum<Vector3f>("sensor_gyro_raw_rad_s") = {0.0f, 5.0f, 0.0f};
    block().resetAquiloDetection();
    for (int k = 0; k < 3; ++k)
        block().detectAquiloTiltFinished();
    EXPECT_FALSE(flag("controller_aquiloTiltFinished"));
    // From 5 to 3.5 is a change of 1.5, above the threshold of 1.
    datum<Vector3f>("sensor_gyro_raw_rad_s").y() = 3.5f;
    block().detectAquiloTiltFinished();
    EXPECT_TRUE(flag("controller_aquiloTiltFinished"));
    block().resetAquiloDetection();
    // Under 0.2 the tilt is finished at the first call after a reset, without a gyro change.
    datum<Vector3f>("estimator_fused_euler_angles_rad").y() = 0.1f;
    block().detectAquiloTiltFinished();
    EXPECT_TRUE(flag("controller_aquiloTiltFinished"));
}

} // namespace
