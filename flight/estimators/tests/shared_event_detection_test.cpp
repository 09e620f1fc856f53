/*
 * Feeds one block sample by sample and checks on which call its immobility or free-fall flag
 * changes. A test writes its thresholds into the store and resets the detector concerned. Each
 * helper call then stores one input, runs one detection step and returns the flag read back from
 * the store, so the number and order of calls are what the tests measure.
 */
#include "shared_event_detection.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

namespace
{

class EventDetectionTest : public BlockTest
{
  protected:
    // The block is built before a test writes its thresholds, so the tests count on it reading the
    // stored values later.
    EventDetectionTest() : block(store, blockNode("SharedEventDetection")) {}

    bool immobileAfter(const Eigen::Vector3f &rate)
    {
        datum<Eigen::Vector3f>("estimator_gyros_filt_rad_s") = rate;
        block.detectImmobility();
        return datum<bool>("estimator_immobile_detected");
    }
    bool fallingAfter(float norm)
    {
        datum<float>("estimator_raw_accs_norm_m_s2") = norm;
        block.detectFreeFall();
        return datum<bool>("estimator_freefall_detected");
    }
    void setFreeFall(float entry, float exit, float shock, float entryCount, float exitCount)
    {
        param<float>("freefall_entry_acc_threshold") = entry;
        param<float>("freefall_exit_acc_threshold") = exit;
        param<float>("freefall_exit_acc_threshold_shock") = shock;
        param<float>("freefall_entry_acc_count_threshold") = entryCount;
        param<float>("freefall_exit_acc_count_threshold") = exitCount;
    }

    Nimbral::SharedEventDetection block;
    const Eigen::Vector3f still{0.003f, -0.002f, 0.001f};
};

TEST_F(EventDetectionTest, ConstantRatesAreStillFromTheTwoHundredAndSecondCall)
{
    param<float>("gyro_stable_threshold") = 0.02f;
    param<float>("consecutive_stable_detection_threshold") = 200.0f;
    datum<Eigen::Vector3f>("estimator_gyros_filt_rad_s") = still;
    block.resetImmobilityDetection();
    for (int call = 1; call <= 201; ++call)
        ASSERT_FALSE(immobileAfter(still)) << "call " << call;
    EXPECT_TRUE(immobileAfter(still));
    // An offset of 0.015 stays under the threshold of 0.02, so stillness goes on.
    EXPECT_TRUE(immobileAfter(still + Eigen::Vector3f(0.0f, 0.0f, 0.015f)));

    // One sample that widens a window to the threshold restarts the detector with it.
    EXPECT_FALSE(immobileAfter(still + Eigen::Vector3f(0.0f, 0.021f, 0.0f)));
    // The shifted rate is now the reference. Measured against the old samples, y would still
    // differ by 0.021 and stillness could not return.
    for (int call = 1; call <= 201; ++call)
        ASSERT_FALSE(immobileAfter(still + Eigen::Vector3f(0.0f, 0.021f, 0.0f))) << "call " << call;
    EXPECT_TRUE(immobileAfter(still + Eigen::Vector3f(0.0f, 0.021f, 0.0f)));
}

TEST_F(EventDetectionTest, ANonPositiveThresholdNeverReportsStillness)
{
    for (float threshold : {0.0f, -0.1f}) {
        SCOPED_TRACE(threshold);
        param<float>("gyro_stable_threshold") = threshold;
        // With no count to wait for, only the gyro threshold can hold the flag off: a spread of
        // zero is not below 0.0 or -0.1.
        param<float>("consecutive_stable_detection_threshold") = 0.0f;
        block.resetImmobilityDetection();
        for (int call = 0; call < 20; ++call)
            ASSERT_FALSE(immobileAfter(Eigen::Vector3f::Zero()));
    }
}

TEST_F(EventDetectionTest, FreeFallIsEnteredAfterTheCountOfConsecutiveLowNorms)
{
    setFreeFall(2.0f, 8.0f, 3.0f, 3.0f, 10.0f);
    block.resetFreeFallDetection();
    EXPECT_FALSE(fallingAfter(1.0f));
    EXPECT_FALSE(fallingAfter(1.0f));
    EXPECT_FALSE(fallingAfter(2.0f)); // at the threshold: restarts the count
    // Had the count survived the 2.0, this would be the third low norm and would already report a
    // fall.
    EXPECT_FALSE(fallingAfter(1.0f));
    EXPECT_FALSE(fallingAfter(1.5f));
    EXPECT_TRUE(fallingAfter(0.5f));
    EXPECT_EQ(countLogged(LOG_INFO, "free fall detected"), 1);
}

TEST_F(EventDetectionTest, AShockEndsTheFallOnlyWhenTheExitThresholdIsAboveTheMinimum)
{
    // The minimum is 1.0. An exit threshold of 5.0 lies above it, so 6.0 ends the fall at once;
    // 0.5 lies below it, so 6.0 only adds one to the exit count.
    const struct {
        float exit;
        bool fallingAfterShock;
    } cases[] = {{5.0f, false}, {0.5f, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exit);
        setFreeFall(2.0f, c.exit, 3.0f, 1.0f, 10.0f);
        block.resetFreeFallDetection();
        ASSERT_TRUE(fallingAfter(1.0f)); // the minimum of the fall
        EXPECT_EQ(fallingAfter(6.0f), c.fallingAfterShock);
    }
    // The second case only counted: nine more high calls reach the exit count of ten.
    for (int call = 0; call < 8; ++call)
        ASSERT_TRUE(fallingAfter(6.0f));
    EXPECT_FALSE(fallingAfter(6.0f));
    EXPECT_EQ(countLogged(LOG_INFO, "free fall exit"), 2);
}

TEST_F(EventDetectionTest, ALowNormDuringTheFallRestartsTheExitCount)
{
    // A shock threshold of 100 is out of reach, so only two consecutive norms above 5.0 can end
    // the fall.
    setFreeFall(2.0f, 5.0f, 100.0f, 1.0f, 2.0f);
    block.resetFreeFallDetection();
    ASSERT_TRUE(fallingAfter(1.0f));
    EXPECT_TRUE(fallingAfter(6.0f));
    EXPECT_TRUE(fallingAfter(5.0f)); // not above: back to zero
    EXPECT_TRUE(fallingAfter(6.0f));
    EXPECT_FALSE(fallingAfter(6.0f));
}

TEST_F(EventDetectionTest, ANonPositiveCountThresholdEntersAtOnce)
{
    for (float count : {0.0f, -1.0f}) {
        SCOPED_TRACE(count);
        setFreeFall(2.0f, 8.0f, 3.0f, count, 10.0f);
        block.resetFreeFallDetection();
        // 9.81 is far above the entry threshold of 2.0, yet a count of zero low norms already
        // meets the threshold.
        EXPECT_TRUE(fallingAfter(9.81f));
    }
}

} // namespace
