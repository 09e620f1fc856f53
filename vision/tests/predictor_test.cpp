/*
 * Checks the position predictor of a tracked corner with hand-worked updates. Config sets the
 * picture bounds, Init places the corner at rest, and every update takes the new and the previous
 * position and yields the next search centre and radius. The filter follows 0.9 of the deviation
 * in position and 0.81 of it in velocity.
 */
#include <gtest/gtest.h>

#include "motion/predictor.h"

namespace
{

// Config comes first; Init keeps its bounds but resets motion, errors and radius.
PositionPredictor at_rest(Vect2i p)
{
    PositionPredictor pr{};
    VIS2_Predictor_Config(&pr, 3, 156, 3, 116);
    VIS2_Predictor_Init(&pr, p);
    return pr;
}

TEST(Predictor, ConfigAndInit)
{
    PositionPredictor p{};
    VIS2_Predictor_Config(&p, 3, 156, 3, 116);
    EXPECT_EQ(p.bounds[1], 156);
    EXPECT_EQ(p.bounds[3], 116);
    EXPECT_EQ(p.recentErrors[3], 2);
    EXPECT_EQ(p.meanError, 8.0f);
    VIS2_Predictor_Init(&p, Vect2i{40, 30});
    EXPECT_EQ(p.predicted.x, 40);
    EXPECT_EQ(p.filtered.y, 30.0f);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.searchRadius, 24);
    EXPECT_EQ(p.recentErrors[0], 8);
    EXPECT_EQ(p.bounds[0], 3);
}

TEST(Predictor, SlowCornerIsSearchedWhereItWas)
{
    PositionPredictor p = at_rest({40, 30});
    // The filter would look ahead to 41.8 + 1.62, but a step of 2 counts as slow, so the measured
    // 42 is kept.
    VIS2_Predictor_Update(&p, Vect2i{42, 30}, Vect2i{40, 30});
    EXPECT_EQ(p.predicted.x, 42);
    EXPECT_EQ(p.predicted.y, 30);
    EXPECT_NEAR(p.filtered.x, 41.8, 1e-4);
    EXPECT_NEAR(p.velocity.x, 1.62, 1e-4);
    EXPECT_EQ(p.recentErrors[0], 0);
}

TEST(Predictor, FastCornerIsSearchedAhead)
{
    PositionPredictor p = at_rest({40, 30});
    VIS2_Predictor_Update(&p, Vect2i{45, 30}, Vect2i{40, 30});
    // filtered 44.5, velocity 4.05: 49.05 rounds to 49.
    EXPECT_EQ(p.predicted.x, 49);
    EXPECT_EQ(p.recentErrors[0], 4);
    // The new error |49 - 45| = 4 replaces one of four 8s: 28 / 4 = 7.
    EXPECT_EQ(p.meanError, 7.0f);
    EXPECT_EQ(p.searchRadius, 17); // (5 + 5 + 24) / 2
}

TEST(Predictor, JumpBeyondTwentyPixelsRestarts)
{
    PositionPredictor p = at_rest({0, 0});
    VIS2_Predictor_Update(&p, Vect2i{50, 0}, Vect2i{0, 0});
    EXPECT_EQ(p.predicted.x, 50); // 86 would be 36 beyond
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.searchRadius, 24);
    const int32_t errors[4] = {0, 8, 8, 8};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(p.recentErrors[k], errors[k]);
    EXPECT_EQ(p.meanError, 6.0f);
}

TEST(Predictor, RadiusShrinksTowardsTheMotion)
{
    // The target radius is the step plus 5. A smaller target is approached halfway, (6 + 24) / 2 =
    // 15 and (6 + 15) / 2 = 10, while a larger one, 10 + 5 = 15, is taken at once.
    PositionPredictor p = at_rest({40, 30});
    VIS2_Predictor_Update(&p, Vect2i{41, 30}, Vect2i{40, 30});
    EXPECT_EQ(p.searchRadius, 15);
    VIS2_Predictor_Update(&p, Vect2i{42, 30}, Vect2i{41, 30});
    EXPECT_EQ(p.searchRadius, 10);
    // A larger motion widens it again, up to 24.
    VIS2_Predictor_Update(&p, Vect2i{52, 30}, Vect2i{42, 30});
    EXPECT_EQ(p.searchRadius, 15);
}

} // namespace
