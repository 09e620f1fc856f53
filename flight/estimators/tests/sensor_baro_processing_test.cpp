/*
 * Feeds hand-made pressure samples into SensorBaroProcessing and checks the altitude record,
 * defect reasons, drift check, air speed compensation and takeoff zero. A test calls build(),
 * usually takeReference(), and then repeats pressure() and compute(), so the samples form a
 * history in which a pressure is judged against earlier ones. Results come back through the shared
 * store or the block's own fields. The bilinear table is also tested alone, without a block.
 */
#include "sensor_baro_processing.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{

using Nimbral::SensorBaroProcessing;

// The block is not built in the constructor, so a test can change parameters first;
// takeReference() dereferences block and therefore needs build() before it. The defect count of 1
// lets a single invalid step set the defect flag.
class BaroTest : public BlockTest
{
  protected:
    BaroTest()
    {
        param<float>("maxPressure") = 110000.0f;
        param<float>("minPressure") = 80000.0f;
        param<uint32_t>("baroDefectiveUnvalidDataCount") = 1;
        param<float>("thresholdValidPressure") = 50.0f;
        // The output is the mean of the last two inputs, without feedback: a first delta of 12 Pa
        // after 0 gives 6.
        param<Eigen::VectorXf>("filterPressureBCoef") = coefficients({0.5f, 0.5f});
        param<Eigen::VectorXf>("filterPressureACoef") = coefficients({1.0f, 0.0f});
        param<float>("temperatureToProcessRho") = 288.15f;
        param<float>("pressureDriftMaxValue") = 0.05f;
        param<int32_t>("pressureDriftBufferLength") = 5;
        param<float>("barometerVarianceFilterGain") = 0.1f;
        param<float>("thresholdCovBaro") = 100.0f;
        param<float>("initialPressureOffset") = 0.0f;
    }
    SensorBaroProcessing &build()
    {
        block = std::make_unique<SensorBaroProcessing>(store, blockNode("SensorBaroProcessing"));
        return *block;
    }
    // The sample of this step; fresh sets the new-pressure flag.
    void pressure(float p, bool fresh = true)
    {
        sample.HAL_pressure_SI.pressure = p;
        sample.status = fresh ? HAL_STATUS_BARO_PRESSURE : 0;
        sample.timestamp += 40000;
    }
    // Two calls: the first is refused against the previous pressure 0.
    void takeReference(float p)
    {
        // One pascal below p, so the second call sees a small change: neither zero, which
        // compute() reports as a constant value, nor above the 50 Pa jump limit.
        pressure(p - 1.0f);
        ASSERT_FALSE(block->initPressureReference());
        pressure(p);
        ASSERT_TRUE(block->initPressureReference());
    }
    AltitudeComputationData &record()
    {
        return datum<AltitudeComputationData>("alt_compute_pressure");
    }

    std::unique_ptr<SensorBaroProcessing> block;
};

// The density is p * M / (R * T) at the fixed 288.15 K, about 1.225 kg/m3, so the factor 1 / (rho
// * 9.81) is about 0.0832 m per Pa. The measured 21.5 is expected only as the reference
// temperature, not in the density.
TEST_F(BaroTest, TheFirstReferenceFailsOnTheJumpFromZeroAndTheFactorIsOneOverRhoG)
{
    build();
    sample.baro_temperature = 21.5;
    pressure(101324.0f);
    EXPECT_FALSE(block->initPressureReference());
    EXPECT_EQ(block->defectReason, SensorBaroProcessing::DEFECT_GLITCH);
    pressure(101325.0f);
    EXPECT_TRUE(block->initPressureReference());

    const double rho = 101325.0 * 0.0289644 / (288.15 * 8.314462);
    EXPECT_NEAR(record().airDensity, rho, 1e-5);
    EXPECT_NEAR(block->altitudeFactor, 1.0 / (rho * 9.81), 1e-6);
    EXPECT_NEAR(block->altitudeFactor, 0.0832, 1e-4);
    EXPECT_FLOAT_EQ(record().referenceTemperature, 21.5f);
    EXPECT_EQ(record().referencePressure, 101325.0f);

    // About a metre up: 12 Pa less.
    pressure(101313.0f);
    EXPECT_TRUE(block->compute());
    EXPECT_TRUE(record().validMeasure);
    EXPECT_NEAR(record().pressureAltitude, 12.0 / (rho * 9.81), 1e-4);
    EXPECT_NEAR(record().pressureAltitudeFiltered, 6.0 / (rho * 9.81), 1e-4);
}

TEST_F(BaroTest, ASampleWithoutTheFlagIsNoMeasureButItsPressureIsRemembered)
{
    build();
    takeReference(101325.0f);
    pressure(101313.0f);
    block->compute();
    // Copied by value: record() returns a reference, and comparing through it would compare the
    // record with itself.
    const AltitudeComputationData before = record();
    pressure(101300.0f, false);
    EXPECT_FALSE(block->compute());
    EXPECT_FALSE(record().validMeasure);
    EXPECT_EQ(record().pressureAltitude, before.pressureAltitude);
    EXPECT_EQ(block->previousPressure, 101300.0f);
}

// Each case starts from a new block referenced at 101325, so its own steps decide the reason. Some
// break several limits, and the expected number shows which check wins: 120000 is also a jump of
// 18675 Pa, yet gives 2.
TEST_F(BaroTest, EachDefectReasonIsLoggedWithItsText)
{
    struct Case {
        const char *name;
        std::function<void()> steps;
        int32_t reason;
        int priority;
        const char *text;
    };
    const Case cases[] = {
        {"constant", [this] { pressure(101325.0f); }, 1, LOG_INFO,
         "BAROMETER DEFECTIVE(1): CONSTANT VALUE= 101325.000000"},
        {"high", [this] { pressure(120000.0f); }, 2, LOG_INFO,
         "BAROMETER DEFECTIVE(2): HIGH VALUE= 120000.000000"},
        {"low", [this] { pressure(70000.0f); }, 3, LOG_INFO,
         "BAROMETER DEFECTIVE(3): LOW VALUE= 70000.000000"},
        {"variance",
         [this] {
             // With gain 1 the variance is the squared change alone, 20 * 20 = 400, above the
             // limit of 100, while 20 Pa stays under the 50 Pa jump limit.
             param<float>("barometerVarianceFilterGain") = 1.0f;
             pressure(101345.0f);
         },
         4, LOG_INFO, "BAROMETER DEFECTIVE(4): COV= 400.000000"},
        {"glitch",
         [this] {
             param<float>("thresholdCovBaro") = 1e6f;
             pressure(101385.0f);
         },
         5, LOG_INFO, "BAROMETER DEFECTIVE(5): GLITCH= 60.000000"},
        {"step",
         [this] {
             param<float>("thresholdCovBaro") = 1e6f;
             // Unflagged, so it becomes the previous pressure but not a valid measure. The next
             // sample is then 40 Pa from the previous one, within the limit of 50, but 75 Pa from
             // the last valid 101325.
             pressure(101360.0f, false);
             block->compute();
             pressure(101400.0f);
         },
         6, LOG_INFO, "BAROMETER DEFECTIVE(6): STEP= 75.000000"},
        {"no measure", [this] { pressure(101330.0f, false); }, 7, LOG_WARNING,
         "BAROMETER DEFECTIVE(7): NO MEASURE RECEIVED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qlog_record_clear();
        build();
        // Some cases overwrite these two parameters in the store, which outlives the block, so
        // they are set again before the reference is taken.
        param<float>("barometerVarianceFilterGain") = 0.1f;
        param<float>("thresholdCovBaro") = 100.0f;
        takeReference(101325.0f);
        c.steps();
        EXPECT_FALSE(block->compute());
        block->checkDefective();
        EXPECT_EQ(block->defectReason, c.reason);
        EXPECT_TRUE(datum<bool>("barometerIsDefective"));
        EXPECT_EQ(countLogged(c.priority, c.text), 1);
    }
}

// Each round makes two bad steps and one good one. That is four bad steps without a defect at a
// limit of 3, so the good step must restart the count. Three bad steps in a row then set the flag,
// and a good one does not clear it.
TEST_F(BaroTest, OneValidStepRestartsTheCountAndTheDefectIsLatched)
{
    param<uint32_t>("baroDefectiveUnvalidDataCount") = 3;
    build();
    takeReference(101325.0f);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 2; ++k) {
            pressure(101320.0f, false);
            block->compute();
            block->checkDefective();
        }
        pressure(101320.5f + round);
        block->compute();
        block->checkDefective();
        EXPECT_FALSE(datum<bool>("barometerIsDefective"));
    }
    for (int k = 0; k < 3; ++k) {
        pressure(101320.0f, false);
        block->compute();
        block->checkDefective();
    }
    EXPECT_TRUE(datum<bool>("barometerIsDefective"));
    pressure(101324.0f);
    block->compute();
    block->checkDefective();
    EXPECT_TRUE(datum<bool>("barometerIsDefective"));
}

// With a bucket length of 5 the first verdict falls on valid sample 20 and the next on 25. The
// result is true only on the step that brings the verdict, so isDriftAcceptable() has to be called
// after compute() on each step.
TEST_F(BaroTest, TheFirstDriftVerdictComesOnValidSampleFourTimesTheBucketLength)
{
    build();
    block->resetDriftCheck();
    EXPECT_FALSE(block->isDriftAcceptable()); // no reference yet: nothing is counted
    takeReference(101325.0f);
    const int length = param<int32_t>("pressureDriftBufferLength");
    for (int k = 1; k <= 4 * length; ++k) {
        SCOPED_TRACE(k);
        pressure(101325.0f + (k % 2 ? 0.25f : -0.25f));
        ASSERT_TRUE(block->compute());
        // Steps without a valid measure do not count.
        EXPECT_EQ(block->isDriftAcceptable(), k == 4 * length);
        pressure(101320.0f, false);
        block->compute();
        EXPECT_FALSE(block->isDriftAcceptable());
    }
    // From then on one verdict every bucket length.
    for (int k = 1; k <= length; ++k) {
        pressure(101325.0f + (k % 2 ? 0.25f : -0.25f));
        block->compute();
        EXPECT_EQ(block->isDriftAcceptable(), k == length);
    }
}

// The 200 samples fill four buckets of 50 at 40 ms spacing. At 1.0e5 s neighbouring floats are
// about 0.008 s apart, a fifth of that spacing, so absolute times held in single precision would
// disturb the slope.
TEST_F(BaroTest, TheDriftSlopeOfALinearDriftIsExactAlsoHoursAfterBoot)
{
    param<int32_t>("pressureDriftBufferLength") = 50;
    build();
    takeReference(101325.0f);
    for (double start : {0.0, 1.0e4, 1.0e5}) {
        SCOPED_TRACE(start);
        block->resetDriftCheck();
        const float drift = 0.1f; // m/s
        float slope = 0.0f;
        for (int k = 0; k < 200; ++k) {
            sample.timestamp = static_cast<int64_t>(start * 1e6) + int64_t(k) * 40000;
            record().pressureAltitude = 3.0f + drift * static_cast<float>(k * 0.04);
            block->updateDriftBuffers();
        }
        slope = block->computeDriftSlope();
        EXPECT_NEAR(slope, drift, 1e-4f);
    }
}

// The map equals 10 * first + second at its nodes, with rows following the first vector: (0.25,
// 1.5) gives 2.5 + 1.5 = 4. Inputs outside the grid are clamped, so (7, 0.5) is read as (1, 0.5)
// and gives 10.5.
TEST_F(BaroTest, BilinearTablesClampAtTheEdgesAndRefuseBadMaps)
{
    Nimbral::BilinearInterpolation table;
    Eigen::MatrixXf map(2, 3);
    map << 0.0f, 1.0f, 2.0f, 10.0f, 11.0f, 12.0f;
    EXPECT_EQ(table.interpolate(0.5f, 0.5f), 0.0f);
    EXPECT_EQ(countLogged(LOG_ERR, "bilinearInterpolation : bilinear map is not initialized"), 1);

    table.init(coefficients({0.0f, 1.0f}), coefficients({0.0f, 1.0f, 2.0f}), map);
    ASSERT_TRUE(table.initialised);
    EXPECT_FLOAT_EQ(table.interpolate(0.5f, 0.5f), 5.5f);
    EXPECT_FLOAT_EQ(table.interpolate(0.25f, 1.5f), 4.0f);
    EXPECT_FLOAT_EQ(table.interpolate(-3.0f, -3.0f), 0.0f);
    EXPECT_FLOAT_EQ(table.interpolate(7.0f, 9.0f), 12.0f);
    EXPECT_FLOAT_EQ(table.interpolate(7.0f, 0.5f), 10.5f);

    struct Bad {
        Eigen::VectorXf first, second;
        Eigen::MatrixXf map;
        int priority;
        const char *text;
    };
    // The entries break one rule each: too few nodes although the 1 x 2 map fits, a 2 x 3 map for
    // two vectors of two, equal neighbours, and falling neighbours.
    const Bad bad[] = {
        {coefficients({0.0f}), coefficients({0.0f, 1.0f}), Eigen::MatrixXf::Ones(1, 2), LOG_WARNING,
         "bilinearInterpolation : not initialized (vectors should have at least two elements)"},
        {coefficients({0.0f, 1.0f}), coefficients({0.0f, 1.0f}), Eigen::MatrixXf::Ones(2, 3),
         LOG_ERR, "bilinearInterpolation : map size should be (vector1 size,vector2 sive)"},
        {coefficients({0.0f, 0.0f}), coefficients({0.0f, 1.0f}), Eigen::MatrixXf::Ones(2, 2),
         LOG_ERR, "bilinearInterpolation : vectors should be strictly increasing"},
        {coefficients({0.0f, 1.0f}), coefficients({2.0f, 1.0f}), Eigen::MatrixXf::Ones(2, 2),
         LOG_ERR, "bilinearInterpolation : vectors should be strictly increasing"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        qlog_record_clear();
        Nimbral::BilinearInterpolation fresh;
        fresh.init(b.first, b.second, b.map);
        EXPECT_FALSE(fresh.initialised);
        EXPECT_EQ(countLogged(b.priority, b.text), 1);
        // A refused map leaves an initialised table as it was.
        Nimbral::BilinearInterpolation kept = table;
        kept.init(b.first, b.second, b.map);
        EXPECT_TRUE(kept.initialised);
        EXPECT_FLOAT_EQ(kept.interpolate(0.5f, 0.5f), 5.5f);
    }
}

// Both columns of a map are equal, so the angle has no influence: 0.5 * 1 from the frontal table
// plus 0.25 * 2 from the lateral one gives 1 m. Swapped axes would give 0.25 + 1.0 = 1.25, so the
// sum also checks the pairing.
TEST_F(BaroTest, CompensationAddsBothTablesOnlyWhileEnabled)
{
    Eigen::MatrixXf map(2, 2);
    map << 0.0f, 0.0f, 1.0f, 1.0f; // 1 m per unit of air speed
    param<Eigen::VectorXf>("frontalAirspeedVector") = coefficients({0.0f, 1.0f});
    param<Eigen::VectorXf>("frontalAngleVector") = coefficients({-1.0f, 1.0f});
    param<Eigen::MatrixXf>("frontalAltitudeCompensationMap") = map;
    param<Eigen::VectorXf>("lateralAirspeedVector") = coefficients({0.0f, 1.0f});
    param<Eigen::VectorXf>("lateralAngleVector") = coefficients({-1.0f, 1.0f});
    param<Eigen::MatrixXf>("lateralAltitudeCompensationMap") = 2.0f * map;
    build();
    block->setAltitudeCompensationEnabled(true);
    takeReference(101325.0f);
    pressure(101313.0f);
    block->compute();
    datum<Eigen::Vector3f>("airSpeedBody") = {0.5f, 0.25f, 0.0f};
    block->compensateAltitude();
    EXPECT_FLOAT_EQ(record().pressureAltitudeCompensated, record().pressureAltitude + 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(record().pressureAltitudeFilteredCompensated,
                    record().pressureAltitudeFiltered + 1.0f);
    block->setAltitudeCompensationEnabled(false);
    block->compensateAltitude();
    EXPECT_EQ(record().pressureAltitudeCompensated, record().pressureAltitude);
}

// Two samples fill the filter: (12 + 11.5) / 2 = 11.75 Pa is about 0.98 m, where one alone would
// reach only 0.5 m. They differ because an unchanged pressure is rejected. The offset is the
// filtered delta, which makes the filtered altitude exactly 0.
TEST_F(BaroTest, TheTakeoffReferenceZeroesTheFilteredAltitude)
{
    build();
    takeReference(101325.0f);
    pressure(101313.0f);
    block->compute();
    pressure(101313.5f);
    block->compute();
    EXPECT_GT(record().pressureAltitudeFiltered, 0.9f);
    EXPECT_EQ(block->setTakeoffReference(), 0.0f);
    EXPECT_EQ(record().pressureAltitudeFiltered, 0.0f);
    EXPECT_EQ(record().takeoffPressureOffset, record().filteredPressureDelta);
}

} // namespace
