/*
 * Checks DigitalFilter against stored reference outputs, responses worked out by hand and set-ups
 * it must refuse. init takes the input coefficients b and the output coefficients a, step turns
 * one sample into one output and advances the histories, and reset fills those histories with
 * chosen values. The order of steps matters, since an output can depend on earlier samples.
 * Messages from init are read by capturing stderr.
 */
#include "digital_filter.h"

#include "digital_filter_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

// Map only views the memory of values; the conversion to the returned VectorXf copies it, so the
// result does not depend on the argument's lifetime.
Eigen::VectorXf vec(const std::vector<float> &values)
{
    return Eigen::Map<const Eigen::VectorXf>(values.data(),
                                             static_cast<Eigen::Index>(values.size()));
}

// Returns what init wrote to stderr, which is empty when it had nothing to report. The filter
// keeps the resulting set-up for the steps that follow.
std::string initMessages(DigitalFilter &filter, const std::vector<float> &b,
                         const std::vector<float> &a)
{
    testing::internal::CaptureStderr();
    filter.init(vec(b), vec(a));
    return testing::internal::GetCapturedStderr();
}

TEST(DigitalFilter, MatchesADirectFormReferenceOnRandomCoefficients)
{
    for (const auto &ref : digitalFilterReferences) {
        SCOPED_TRACE("order " + std::to_string(ref.b.size() - 1));
        DigitalFilter filter;
        ASSERT_EQ(initMessages(filter, ref.b, ref.a), "");
        ASSERT_EQ(ref.input.size(), ref.output.size());
        for (size_t n = 0; n < ref.input.size(); ++n) {
            const double expected = ref.output[n];
            // The tolerance is absolute up to magnitude 1 and relative above it: an expected 50
            // allows an error of 0.001.
            EXPECT_NEAR(filter.step(ref.input[n]), expected,
                        2e-5 * std::max(1.0, std::fabs(expected)))
                << "sample " << n;
        }
    }
}

TEST(DigitalFilter, ImpulseResponseOfAOnePoleFilterDecaysGeometrically)
{
    DigitalFilter filter;
    // Past outputs are subtracted, so a(1) = -0.9 adds 0.9 times the last output and the response
    // runs 1, 0.9, 0.81 and so on.
    filter.init(vec({1.0f, 0.0f}), vec({1.0f, -0.9f}));
    float expected = 1.0f;
    EXPECT_FLOAT_EQ(filter.step(1.0f), expected);
    for (int n = 1; n < 20; ++n) {
        expected *= 0.9f;
        EXPECT_NEAR(filter.step(0.0f), expected, 1e-6f) << "sample " << n;
    }
}

TEST(DigitalFilter, TwoTapMeanStartsFromRestAndResetsToAConstant)
{
    DigitalFilter filter;
    filter.init(vec({0.5f, 0.5f}), vec({1.0f, 0.0f}));
    // The history starts at zero, so the means are (4 + 0) / 2 = 2, (2 + 4) / 2 = 3 and (-2 + 2) /
    // 2 = 0.
    EXPECT_FLOAT_EQ(filter.step(4.0f), 2.0f);
    EXPECT_FLOAT_EQ(filter.step(2.0f), 3.0f);
    EXPECT_FLOAT_EQ(filter.step(-2.0f), 0.0f);

    // Replaces the -2 left in the history, so the first step already gives (3 + 3) / 2 = 3 without
    // a transient.
    filter.reset(3.0f);
    EXPECT_EQ(filter.position, 0);
    for (int n = 0; n < 5; ++n)
        EXPECT_FLOAT_EQ(filter.step(3.0f), 3.0f);
}

TEST(DigitalFilter, UnitGainFilterAtRestStaysOnItsValue)
{
    // Second-order low-pass with unit static gain: (1 + 2 z^-1 + z^-2) / 4 over (1 - 0.5 z^-1).
    DigitalFilter filter;
    // The static gain is (0.125 + 0.25 + 0.125) / (1 - 0.5) = 1. That is why one value can seed
    // both the input and the output history without disturbing the output.
    filter.init(vec({0.125f, 0.25f, 0.125f}), vec({1.0f, -0.5f, 0.0f}));
    filter.reset(-1.5f);
    for (int n = 0; n < 6; ++n)
        EXPECT_FLOAT_EQ(filter.step(-1.5f), -1.5f);
}

TEST(DigitalFilter, TwoValueSeedGivesTheFirstOrderStepOfBothHistories)
{
    // b0 u + b1 u0 - a1 y0, with the input history on u0 and the output history on y0.
    DigitalFilter filter;
    filter.init(vec({0.25f, 0.5f}), vec({1.0f, -0.75f}));
    filter.reset(20.0f, 0.0f);
    EXPECT_EQ(filter.position, 0);
    // 1 + 10 = 11, with nothing added by the zero output history.
    EXPECT_FLOAT_EQ(filter.step(4.0f), 0.25f * 4.0f + 0.5f * 20.0f);
    filter.reset(2.0f, -8.0f);
    // 1 + 1 - 6 = -4; swapping the two seeds would give a different result, so this also fixes the
    // argument order.
    EXPECT_FLOAT_EQ(filter.step(4.0f), 0.25f * 4.0f + 0.5f * 2.0f + 0.75f * -8.0f);
}

TEST(DigitalFilter, InitReportsBadCoefficientsAndRunsWhatItCan)
{
    DigitalFilter filter;
    EXPECT_EQ(initMessages(filter, {1.0f, 0.0f}, {2.0f, -0.5f}),
              "Filter was badly initialized: a(0) = 2 != 1 \n");
    // a(0) is ignored by the step.
    EXPECT_FLOAT_EQ(filter.step(1.0f), 1.0f);
    // The result is 0.5 times the previous output of 1, with no division by a(0) = 2.
    EXPECT_FLOAT_EQ(filter.step(0.0f), 0.5f);

    // A longer a is reported but can be run: its extra coefficients are not used.
    EXPECT_EQ(initMessages(filter, {0.5f, 0.5f}, {1.0f, 0.0f, 0.3f}),
              "Filter was badly initialized: coefficient list size must be equal\n");
    EXPECT_FLOAT_EQ(filter.step(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(filter.step(2.0f), 2.0f);
}

TEST(DigitalFilter, InitRefusesListsTheStepCannotRun)
{
    struct Case {
        std::vector<float> b, a;
        std::string messages;
    };
    const std::string equal = "Filter was badly initialized: coefficient list size must be equal\n";
    const std::string tooShort =
        "Filter was badly initialized: coefficient list size must be superior to 1\n";
    // Lists of one or no coefficient are too short, and an a shorter than b leaves the step
    // without the coefficients it needs. An empty a next to two b values is reported as unequal,
    // not as too short, and each case gives just one message.
    const std::vector<Case> cases = {
        {{2.0f}, {1.0f}, tooShort},
        {{}, {}, tooShort},
        {{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f}, equal},
        {{1.0f, 1.0f}, {}, equal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.messages);
        DigitalFilter filter;
        filter.init(vec({0.5f, 0.5f}), vec({1.0f, 0.0f}));
        // Leaves a 4 in the history, so the final step gives 0.5 * 0 + 0.5 * 4 = 2. If the refused
        // init had cleared the history, it would give 0.
        filter.step(4.0f);
        EXPECT_EQ(initMessages(filter, c.b, c.a), c.messages);
        // The previous set-up and its history are kept.
        EXPECT_EQ(filter.b.size(), 2);
        EXPECT_FLOAT_EQ(filter.step(0.0f), 2.0f);
    }
}

TEST(DigitalFilter, DefaultFilterPassesItsInputThrough)
{
    DigitalFilter filter;
    // One coefficient on each side is a size that init itself refuses. With no history to fill,
    // reset(7) has no effect and -3 passes through unchanged.
    EXPECT_EQ(filter.b.size(), 1);
    EXPECT_EQ(filter.a.size(), 1);
    EXPECT_EQ(filter.pastInputs.size(), 0);
    EXPECT_FLOAT_EQ(filter.step(1.25f), 1.25f);
    filter.reset(7.0f);
    EXPECT_FLOAT_EQ(filter.step(-3.0f), -3.0f);
}

} // namespace
