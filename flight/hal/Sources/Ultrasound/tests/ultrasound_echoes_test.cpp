/*
 * Feeds hand-made recordings to the ultrasound echo detector, matcher, gradient and counter and
 * checks the records they leave. The fixture points a zeroed context at its own sample and
 * threshold vectors; a test writes samples with pulse() or fills the echo lists directly, runs the
 * steps under test, then reads the lists, selected_echo or a returned value. Detection sets
 * first_crossing, which the gradient reads, and matching compares the current list with the
 * previous one.
 */
#include "Sources/Ultrasound/hal_ultrasound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/hal_test_env.h"

namespace
{

constexpr int n = 2048;
constexpr uint16_t curve = 500;

/* A context with a flat threshold curve and a recording of n samples at 0. */
class Echoes : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        us->nb_samples = n;
        us->raw_adc_data_tab = adc.data();
        us->threshold_tab = threshold.data();
        us->hysteresis = 50;
        us->echo_window = 778;
        us->max_shift = 69;
        us->adc_frequency = 132300;
        us->current_list = 1;
        us->previous_list = 0;
        HAL_ultrasound_reset_detector(us.get());
    }

    void pulse(int begin, std::vector<int32_t> values)
    {
        for (size_t k = 0; k < values.size(); k++)
            adc[begin + k] = values[k];
    }

    HAL_ultrasound_echo_list_t &current() { return us->lists[us->current_list]; }
    HAL_ultrasound_echo_list_t &previous() { return us->lists[us->previous_list]; }

    std::vector<int32_t> adc = std::vector<int32_t>(n, 0);
    std::vector<uint16_t> threshold = std::vector<uint16_t>(n, curve);
    // Value-initialised, so both echo lists start empty. It holds raw pointers into the vectors
    // above, which must not be resized during a test.
    std::unique_ptr<HAL_ultrasound_ctx> us{new HAL_ultrasound_ctx{}};
};

TEST_F(Echoes, SilenceGivesNoEcho)
{
    HAL_ultrasound_detect_echoes(us.get());
    HAL_ultrasound_match_echoes(us.get());
    EXPECT_EQ(current().count, 0);
    EXPECT_EQ(HAL_ultrasound_gradient(us.get()), 0);
    EXPECT_EQ(HAL_ultrasound_count_echoes(&current(), 778), 1);
    EXPECT_EQ(us->selected_echo.begin, 0);
}

// The fifth sample of each pulse is the first under the curve, and its index is the expected end:
// 104 and 304. In the second pulse the fall to 540 at 302 does not fix the end, which moves on to
// 304.
TEST_F(Echoes, EchoEndsWhereItFallsBackOrUnderTheCurve)
{
    /* peak 600, 560 is within the hysteresis: the echo ends when the signal drops under */
    pulse(100, {550, 600, 560, 560, 100});
    /* peak 600, 540 is more than 50 below: state 2, ended again under the curve */
    pulse(300, {550, 600, 540, 530, 100});
    HAL_ultrasound_detect_echoes(us.get());
    ASSERT_EQ(current().count, 2);
    const HAL_ultrasound_echo_t &a = current().echoes[0];
    EXPECT_EQ(a.begin, 100);
    EXPECT_EQ(a.end, 104);
    EXPECT_EQ(a.max_index, 101);
    EXPECT_EQ(a.max_value, 600);
    EXPECT_EQ(a.precedent, HAL_US_CREATED);
    EXPECT_EQ(a.decho, static_cast<int16_t>(HAL_US_DECHO_CREATED));
    const HAL_ultrasound_echo_t &b = current().echoes[1];
    EXPECT_EQ(b.begin, 300);
    EXPECT_EQ(b.end, 304);
    EXPECT_EQ(us->first_crossing, 100);
}

// 540 is 60 under the peak of 600, more than the hysteresis of 50, so the echo ends at 101 while
// still above the curve; 620 then opens the next one at 102.
TEST_F(Echoes, ARiseAfterThePeakStartsANewEcho)
{
    pulse(100, {600, 540, 620, 100});
    HAL_ultrasound_detect_echoes(us.get());
    ASSERT_EQ(current().count, 2);
    EXPECT_EQ(current().echoes[0].end, 101);
    EXPECT_EQ(current().echoes[1].begin, 102);
    EXPECT_EQ(current().echoes[1].end, 103);
}

// Pulses start at 100, 120 and so on to 700, then a stronger one at 720. The list stops at 30
// records, and the last, begun at 680, takes the peak of 700 from sample 721.
TEST_F(Echoes, ThirtyFirstEchoIsNotAddedAndTheThirtiethGrows)
{
    for (int k = 0; k < 31; k++)
        pulse(100 + 20 * k, {600, 100});
    pulse(100 + 20 * 31, {600, 700, 100});
    HAL_ultrasound_detect_echoes(us.get());
    ASSERT_EQ(current().count, 30);
    EXPECT_EQ(current().echoes[29].begin, 100 + 20 * 29);
    EXPECT_EQ(current().echoes[29].max_value, 700);
}

struct MatchCase {
    uint16_t track;
    uint16_t precedent;
    int16_t decho;
    bool selected;
};

// Previous tracks are 100 and 300. 190 is 90 from the first and 110 from the second, so record 0
// is expected; 200 is 100 from both and goes to record 1. Both distances are over max_shift, 69,
// and expect no selection; 95 is 5 away and is selected.
TEST_F(Echoes, MatchingTakesTheNearerPreviousEcho)
{
    const MatchCase cases[] = {
        {190, 0 | HAL_US_NO_MATCH, 90, false},
        {200, 1 | HAL_US_NO_MATCH, 100, false},
        {95, 0, 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.track);
        previous() = {};
        previous().count = 2;
        previous().echoes[0].track = 100;
        previous().echoes[1].track = 300;
        current() = {};
        current().count = 1;
        current().echoes[0].begin = current().echoes[0].track = c.track;
        HAL_ultrasound_match_echoes(us.get());
        EXPECT_EQ(current().echoes[0].precedent, c.precedent);
        EXPECT_EQ(current().echoes[0].decho, c.decho);
        EXPECT_EQ(us->selected_echo.begin, c.selected ? c.track : 0);
    }
}

TEST_F(Echoes, MatchingPastAFullPreviousListReadsAnEmptyRecord)
{
    previous() = {};
    previous().count = HAL_US_MAX_ECHOES;
    for (int k = 0; k < HAL_US_MAX_ECHOES; k++)
        previous().echoes[k].track = static_cast<uint16_t>(10 * (k + 1));
    /* Whatever lies in memory after the list must not take part. */
    previous().echoes[HAL_US_MAX_ECHOES - 1].begin = 0xFFFF;
    current() = {};
    current().count = 1;
    current().echoes[0].begin = current().echoes[0].track = 400;
    HAL_ultrasound_match_echoes(us.get());
    // The mask keeps the low byte, the index, whatever flag bits are set above it.
    EXPECT_EQ(current().echoes[0].precedent & 0xFF, HAL_US_MAX_ECHOES);
    // The empty record has track 0, and 0 - 400 gives -400.
    EXPECT_EQ(current().echoes[0].decho, -400);
}

TEST_F(Echoes, EmptyListsAreMarked)
{
    current().count = 2;
    HAL_ultrasound_match_echoes(us.get());
    EXPECT_EQ(current().echoes[0].precedent, HAL_US_NO_LIST);
    EXPECT_EQ(current().echoes[1].precedent, HAL_US_NO_LIST);
    EXPECT_EQ(us->selected_echo.begin, 0);
}

TEST_F(Echoes, GradientStaysInsideTheRecording)
{
    us->first_crossing = 100;
    pulse(96, {1, 2, 3, 4, 0, 5, 6, 7, 8});
    /* 1(5-4) + 2(6-3) + 3(7-2) + 4(8-1) */
    EXPECT_EQ(HAL_ultrasound_gradient(us.get()), 1 + 6 + 15 + 28);
    // Centres at or near both ends, where one side has fewer than four samples.
    for (int c : {0, 2, n - 1, n - 3}) {
        SCOPED_TRACE(c);
        us->first_crossing = c;
        HAL_ultrasound_gradient(us.get()); /* the sanitizer watches the edges */
    }
    std::fill(adc.begin(), adc.end(), 0);
    adc[n - 1] = 10;
    us->first_crossing = n - 1;
    /* The last sample stands in for those after it: k x (10 - 0) for k = 1..4. */
    EXPECT_EQ(HAL_ultrasound_gradient(us.get()), 100);
}

struct CountCase {
    const char *what;
    std::vector<uint16_t> begins;
    uint8_t count;
};

// A quarter of the 778 window is about 194: 1100 is 100 from 1000 and counts as the same, 1500 is
// 500 away and counts anew. In "three alike", 1200 is 200 from the first but 100 from the second.
// 1800 lies past 1000 + 778 = 1778.
TEST(EchoCount, SimilarEchoesCountOnce)
{
    const CountCase cases[] = {
        {"empty", {}, 1},
        {"one", {1000}, 1},
        {"second within a quarter", {1000, 1100}, 1},
        {"second far", {1000, 1500}, 2},
        {"three alike", {1000, 1100, 1200}, 1},
        {"beyond the window", {1000, 1800}, 1},
        {"two families", {1000, 1500, 1550, 1600}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HAL_ultrasound_echo_list_t list{};
        for (uint16_t b : c.begins)
            list.echoes[list.count++].begin = b;
        EXPECT_EQ(HAL_ultrasound_count_echoes(&list, 778), c.count);
    }
}

} // namespace
