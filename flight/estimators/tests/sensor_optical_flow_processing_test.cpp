/*
 * Runs SensorOpticalFlowProcessing on one vision result after another and checks when it reports a
 * new speed, which is flow times height. The block keeps the last flow it accepted, and that
 * memory rather than the previous input decides whether a result counts as new.
 */
#include "sensor_optical_flow_processing.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

class OpticalFlowTest : public BlockTest
{
  protected:
    DataFromVision &vision = datum<DataFromVision>("data_from_vision");
    float &height = datum<float>("estimator_altitude_vision");
    Nimbral::SensorOpticalFlowProcessing block{store, blockNode("SensorOpticalFlowProcessing")};
    VCamSpeedData &measure = datum<VCamSpeedData>("sensorVCamSpeedData");
};

// The rows share one block, so their order matters: each starts from the speed and last flow left
// by the row before. A change must exceed 1e-5, and 2e-5 at height 2 gives 4e-5. A negative height
// yields zero speed without storing the flow, so the same 0.5 counts as changed again.
TEST_F(OpticalFlowTest, EachResultIsComparedWithTheLastResultTaken)
{
    struct Step {
        float flowX;
        bool valid;
        float height;
        bool newMeasure;
        float speedX;
        float lastFlowX;
        bool logged;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Step steps[] = {
        {0.0f, true, 1.0f, false, 0.0f, 0.0f, false},    // zero against zero: unchanged
        {1e-5f, true, 1.0f, false, 0.0f, 0.0f, false},   // exactly 1e-5: unchanged
        {2e-5f, true, 2.0f, true, 4e-5f, 2e-5f, false},  // changed
        {2e-5f, true, 2.0f, false, 4e-5f, 2e-5f, false}, // the same again
        {0.5f, false, 2.0f, false, 4e-5f, 2e-5f, false}, // invalid: nothing changes
        {nan, true, 2.0f, true, nan, nan, false},        // NaN counts as changed
        {0.25f, true, 0.0f, true, 0.0f, 0.25f, false},   // height 0: zero speed, no line
        {0.5f, true, -0.1f, true, 0.0f, 0.25f, true},    // negative height
        {0.5f, true, -0.1f, true, 0.0f, 0.25f, true},    // and again, still changed
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.flowX + 10 * s.height);
        qlog_record_clear();
        vision.flow[0] = s.flowX;
        vision.isValid = s.valid;
        vision.quality = 0.75f;
        height = s.height;
        block.compute();
        EXPECT_EQ(measure.isNewMeasure, s.newMeasure);
        if (std::isnan(s.speedX)) {
            EXPECT_TRUE(std::isnan(measure.speed[0]));
            EXPECT_TRUE(std::isnan(block.lastFlow[0]));
        } else {
            EXPECT_FLOAT_EQ(measure.speed[0], s.speedX);
            EXPECT_FLOAT_EQ(block.lastFlow[0], s.lastFlowX);
        }
        EXPECT_EQ(countLogged(LOG_ERR, "estimator_altitude_vision < 0"), s.logged ? 1 : 0);
    }
}

// The first 0.8e-5 is too small and is not stored, so the second result is compared with 0 and its
// 1.6e-5 passes. Comparing successive inputs would see 0.8e-5 twice and miss a slow change.
TEST_F(OpticalFlowTest, SmallChangesThatAddUpGiveAMeasure)
{
    height = 1.0f;
    vision.isValid = true;
    vision.flow[1] = 0.8e-5f;
    block.compute();
    EXPECT_FALSE(measure.isNewMeasure);
    vision.flow[1] = 1.6e-5f;
    vision.quality = 0.5f;
    block.compute();
    EXPECT_TRUE(measure.isNewMeasure);
    EXPECT_FLOAT_EQ(measure.speed[1], 1.6e-5f);
    EXPECT_EQ(measure.quality, 0.5f);
}

} // namespace
