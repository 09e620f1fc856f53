/*
 * Sends lists of ultrasound echoes to SensorUSProcessing and checks which echo becomes the
 * altitude, when the sensor is declared defective and how the power mode is requested. One
 * acquire() is one step, and its links refer to the list of the step before, so selection depends
 * on the sequence of calls. The same sequence fills the noise window behind the defect flag.
 */
#include "sensor_us_processing.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace
{

constexpr float metresPerSample = 0.0012849584f;
// When this bit is set in a link the echo continues nothing, whatever index the low bits carry.
constexpr uint16_t continuesNone = 0x20;

struct Echo {
    uint16_t track;
    int32_t amplitude;
    uint16_t link;
};

class UltrasoundTest : public BlockTest
{
  protected:
    UltrasoundTest()
    {
        // The command is bound before the block is created, and as a member declared ahead of
        // block it is also destroyed after it.
        store.bind(command, engine, DataKey("legacy", "hal_sensors_cmd"), DataUsage::Output,
                   DataKind::Var);
        param<int32_t>("us_mode_high_power") = 0;
        param<int32_t>("ultrasound_cmd_set_mode") = 1;
        param<float>("altitudeUSSensorBias") = 0.05f;
        param<float>("ultrasoundDefectiveMaxNoise") = 0.5f;
        param<float>("ultrasoundDefectiveMinNoise") = 0.01f;
        param<uint32_t>("ultrasoundDefectiveBufferSize") = 3;
        block =
            std::make_unique<Nimbral::SensorUSProcessing>(store, blockNode("SensorUSProcessing"));
    }
    HAL_ultrasound_SI_t &us()
    {
        return datum<HAL_ultrasound_SI_t>("hal_sensors_data.HAL_ultrasound_SI");
    }
    // One step carrying a new acquisition with these echoes.
    void acquire(std::initializer_list<Echo> echoes)
    {
        HAL_ultrasound_echo_list_t &list = us().current_echoes;
        list = {};
        for (const Echo &e : echoes) {
            // The count doubles as the write index, so pass no more echoes than the array holds.
            HAL_ultrasound_echo_t &entry = list.echoes[list.count++];
            entry.track = e.track;
            entry.max_value = e.amplitude;
            entry.precedent = e.link;
        }
        us().new_measure = 1;
        block->compute();
    }
    static float altitudeOf(uint16_t track) { return track * metresPerSample - 0.05f; }
    float altitude() { return datum<float>("estimator_altitude_us_raw"); }
    bool defective() { return datum<bool>("USisDefective"); }

    HAL_command_t command{};
    std::unique_ptr<Nimbral::SensorUSProcessing> block;
};

// Staying on the continued echo costs 200 per step: the deficit reaches 200, then 400, and the
// third step, which would make it 600, switches to the strongest echo and resets it to 0.
TEST_F(UltrasoundTest, AContinuationTwoHundredWeakerStaysSelectedTwiceThenTheStrongestTakesOver)
{
    acquire({{1000, 3000, 0}});
    EXPECT_FLOAT_EQ(altitude(), altitudeOf(1000));
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        acquire({{uint16_t(1000 + k), 2800, 0}, {2000, 3000, 1}});
        if (k < 3) {
            EXPECT_EQ(block->selectedIndex, 0u);
            EXPECT_EQ(block->amplitudeDeficit, 200 * k);
            EXPECT_FLOAT_EQ(altitude(), altitudeOf(uint16_t(1000 + k)));
        } else {
            EXPECT_EQ(block->selectedIndex, 1u);
            EXPECT_EQ(block->amplitudeDeficit, 0);
            EXPECT_FLOAT_EQ(altitude(), altitudeOf(2000));
        }
    }
}

// Tracks 790 and 810 are both 10 away from the selected 800, so the list order breaks the tie.
TEST_F(UltrasoundTest, EqualAmplitudesAndEqualDistancesKeepTheEarlierEntry)
{
    acquire({{800, 100, 0}, {900, 100, 0}});
    EXPECT_EQ(block->selectedIndex, 0u);
    // Both continue echo 0 at the same distance.
    acquire({{790, 50, 0}, {810, 50, 0}, {1500, 40, 2}});
    EXPECT_EQ(block->selectedIndex, 0u);
    EXPECT_FLOAT_EQ(altitude(), altitudeOf(790));
}

// A list without a linked echo still counts as a new measure but reports altitude 0. That 0 must
// not enter the window, where it would look like noise.
TEST_F(UltrasoundTest, UnlinkedEchoesOnlyGiveZeroAndLeaveTheWindowAlone)
{
    for (int k = 0; k < 3; ++k)
        acquire({{778, 500, 0}});
    const std::vector<float> window = block->noiseWindow;
    ASSERT_EQ(window.size(), 1u);
    acquire({{700, 900, continuesNone}, {600, 800, continuesNone | 3}});
    EXPECT_EQ(altitude(), 0.0f);
    EXPECT_TRUE(datum<bool>("ultrasoundNewMeasure"));
    EXPECT_FALSE(defective());
    EXPECT_EQ(block->noiseWindow, window);
    acquire({});
    EXPECT_EQ(altitude(), 0.0f);
    EXPECT_EQ(block->noiseWindow, window);
}

// Readings three to five fill the window of 3 with identical values, whose noise of 0 is below the
// minimum of 0.01. The move to track 1200 is 422 * 0.00128 = 0.54 m; it clears the flag without
// being added to the window.
TEST_F(UltrasoundTest, ThreeFrozenReadingsSetTheDefectAndAJumpClearsIt)
{
    // The first two readings jump from 0 and stay out of the window.
    std::vector<bool> seen;
    for (int k = 0; k < 5; ++k) {
        acquire({{778, 500, 0}});
        seen.push_back(defective());
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(block->noiseWindow.size(), 3u);
    EXPECT_GE(block->noiseWindow.capacity(), 3u);

    const std::vector<float> window = block->noiseWindow;
    acquire({{1200, 500, 0}});
    EXPECT_FALSE(defective());
    EXPECT_EQ(block->noiseWindow, window);
}

TEST_F(UltrasoundTest, WithoutANewAcquisitionTheAltitudeStaysAndTheCounterTellsANewMeasure)
{
    acquire({{778, 500, 0}});
    us().new_measure = 0;
    block->compute();
    EXPECT_FLOAT_EQ(altitude(), altitudeOf(778));
    EXPECT_FALSE(datum<bool>("ultrasoundNewMeasure"));
    us().reserved2 = 7; // the measure counter moved
    // An evaluated empty list would give altitude 0, so the unchanged altitude shows that a moving
    // counter alone does not trigger a new selection.
    us().current_echoes.count = 0;
    block->compute();
    EXPECT_TRUE(datum<bool>("ultrasoundNewMeasure"));
    EXPECT_FLOAT_EQ(altitude(), altitudeOf(778));
    block->compute();
    EXPECT_FALSE(datum<bool>("ultrasoundNewMeasure"));
}

// The starting value 0x10 shows that the request sets bit 0 and keeps the others, giving 0x11.
// Mode 1 then becomes 0, so the next call makes no second request.
TEST_F(UltrasoundTest, TheHighPowerRequestIsMadeOnlyFromModeOne)
{
    struct Case {
        uint8_t mode;
        int32_t commandAfter;
        uint8_t modeAfter;
    };
    for (const Case c : {Case{1, 0x11, 0}, Case{0, 0x10, 0}, Case{2, 0x10, 2}}) {
        SCOPED_TRACE(int(c.mode));
        command.HAL_ultrasound_command = 0x10;
        command.ultrasound_mode = c.mode;
        block->updateModeCommand();
        EXPECT_EQ(command.HAL_ultrasound_command, c.commandAfter);
        EXPECT_EQ(command.ultrasound_mode, c.modeAfter);
    }
}

} // namespace
