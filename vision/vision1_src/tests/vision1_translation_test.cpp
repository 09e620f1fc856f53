/*
 * Checks the translation estimators against motions whose answer follows by hand or from a
 * separate solver. A fixture test places trackers with a known old and new position, runs an
 * estimator and compares the three result components. With a focal length of 300 and a height of
 * 1000 mm, one pixel of motion is 1000 / 300 = 3.33 mm. Motion along image x appears negated in
 * translation[1], motion along image y appears in translation[0], and translation[2] is the
 * relative scale change times the height. The last test covers the focal setter and the conversion
 * back to screen pixels.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <math.h>

#include <vector>

#include "common/projection.h"
#include "common/rotation.h"
#include "vision1_src/vision1_translation.h"

namespace
{

// An engine whose selected trackers moved from `before` (slot S) to `after` (slot 0).
struct Estimate : testing::Test {
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    std::vector<Vision1TrackerHead> heads;
    Vision1GoldenSet none{0, nullptr};

    void SetUp() override
    {
        engine.center = {160, 120};
        engine.subSampling = 1;
        engine.heightMm[0] = 1000;
        // A global read by the estimators, so it is set afresh for each test, whatever an earlier
        // one left in it.
        used_focal = 300.0f;
        heads.reserve(VISION1_MAX_TRACKERS);
    }
    void add(Vect2f before, Vect2f after)
    {
        Vision1TrackerHead h{};
        // subSampling selects the slot of the old position, so a test that wants another span must
        // change it before its first add.
        h.positionF[engine.subSampling] = before;
        h.positionF[0] = after;
        // The rounded positions are filled along with the float ones, so an estimator finds the
        // motion in whichever it reads.
        h.position[engine.subSampling] = {int32_t(lroundf(before.x)), int32_t(lroundf(before.y))};
        h.position[0] = {int32_t(lroundf(after.x)), int32_t(lroundf(after.y))};
        heads.push_back(h);
        // Growing the vector may move its elements, so all the pointers are aimed again and not
        // just the newest.
        for (size_t i = 0; i < heads.size(); i++)
            engine.selected[i] = &heads[i];
        engine.selectedCount = int32_t(heads.size());
    }
    void expect(float x, float y, float z, float tol = 1e-3f)
    {
        EXPECT_NEAR(result.translation[0], x, tol);
        EXPECT_NEAR(result.translation[1], y, tol);
        EXPECT_NEAR(result.translation[2], z, tol);
    }
};

TEST_F(Estimate, TwoTrackersMovedSidewaysGiveTheQuarterTurnedTranslation)
{
    // Both trackers move 3 pixels along x: 3 * 1000 / 300 = 10 mm, which is expected as -10 in
    // translation[1].
    add({100, 100}, {103, 100});
    add({200, 150}, {203, 150});
    const Vision1Estimator all[] = {vision1_translation_LS, vision1_translation_LSf,
                                    vision1_translation_IRLS, vision1_translation_IRLSf};
    for (Vision1Estimator estimate : all) {
        SCOPED_TRACE(reinterpret_cast<void *>(estimate));
        result = {};
        estimate(&engine, &none, &result);
        expect(0.0f, -10.0f, 0.0f);
    }
}

TEST_F(Estimate, SymmetricOutwardExpansionIsAScaleChangeWithoutTranslation)
{
    const Vect2f offsets[] = {{50, 0}, {-50, 0}, {0, 40}, {0, -40}};
    for (Vect2f o : offsets)
        add({160 + o.x, 120 + o.y}, {160 + 1.01f * o.x, 120 + 1.01f * o.y});
    // The offsets are taken at the new positions: s = 0.01 / 1.01.
    vision1_translation_LSf(&engine, &none, &result);
    // The tracker 50 pixels right of the centre moves 0.5 pixels to 50.5, so s = 0.5 / 50.5 =
    // 0.0099, and times 1000 mm this is 9.9. The four motions cancel, which leaves no translation.
    expect(0.0f, 0.0f, 10.0f / 1.01f);
    result = {};
    vision1_translation_IRLSf(&engine, &none, &result);
    expect(0.0f, 0.0f, 10.0f / 1.01f);
}

TEST_F(Estimate, OneOutlierBarelyMovesTheReweightedFit)
{
    const Vect2f at[] = {{60, 40}, {260, 50}, {90, 200}, {240, 210}, {160, 60}, {120, 150}};
    for (Vect2f p : at)
        add(p, {p.x + 3, p.y});
    // This tracker moves 50 pixels where the other six move 3. Leaving scale aside, a plain mean
    // would be (6 * 3 + 50) / 7 = 9.7 pixels, about 32 mm instead of 10.
    add({200, 100}, {250, 100});
    vision1_translation_LSf(&engine, &none, &result);
    const float plain = result.translation[1];
    vision1_translation_IRLSf(&engine, &none, &result);
    EXPECT_LT(fabsf(result.translation[1] + 10.0f), 0.5f);
    EXPECT_GT(fabsf(plain + 10.0f), 10.0f * fabsf(result.translation[1] + 10.0f));
}

// Independent weighted least squares of e_i = s a_i - f T over the unknowns (s, Tx, Ty),
// reweighted as the estimator does.
Eigen::Vector3d reference_irls(const std::vector<Eigen::Vector2d> &e,
                               const std::vector<Eigen::Vector2d> &a, double f)
{
    std::vector<double> w(e.size(), 1.0);
    Eigen::Vector3d x = Eigen::Vector3d::Zero();
    // The first solve has equal weights and so is plain least squares; each later one uses weights
    // taken from the residuals of the solve before it.
    for (int round = 0; round < 4; round++) {
        Eigen::MatrixXd m(2 * e.size(), 3);
        Eigen::VectorXd b(2 * e.size());
        for (size_t i = 0; i < e.size(); i++) {
            // Least squares squares each row, so scaling row and right-hand side by the root gives
            // the squared residual the weight w itself.
            const double sw = sqrt(w[i]);
            m.row(2 * i) << sw * a[i].x(), -sw * f, 0;
            m.row(2 * i + 1) << sw * a[i].y(), 0, -sw * f;
            b(2 * i) = sw * e[i].x();
            b(2 * i + 1) = sw * e[i].y();
        }
        x = m.colPivHouseholderQr().solve(b);
        for (size_t i = 0; i < e.size(); i++) {
            const Eigen::Vector2d r = e[i] + f * Eigen::Vector2d(x(1), x(2)) - x(0) * a[i];
            // The 0.1 keeps the weight finite for a perfect fit: a residual of 0 gets weight 10,
            // one of 0.9 pixels gets 1.
            w[i] = 1.0 / (r.norm() + 0.1);
        }
    }
    return x;
}

TEST_F(Estimate, ReweightedFitMatchesAnIndependentWeightedSolve)
{
    const float shifts[][2] = {{2.0f, 1.0f},  {2.3f, 0.8f}, {1.7f, 1.4f},
                               {9.0f, -4.0f}, {2.1f, 1.1f}, {1.9f, 0.7f}};
    const Vect2f at[] = {{40, 30}, {280, 40}, {60, 220}, {250, 200}, {170, 90}, {110, 160}};
    std::vector<Eigen::Vector2d> e, a;
    for (int i = 0; i < 6; i++) {
        // Same as centre + 1.02 * (at - centre) + shift. The first point, x = 40 with shift 2,
        // lands at 40.8 - 3.2 + 2 = 39.6. The fourth shift is the outlier that makes the weights
        // matter.
        const Vect2f to = {at[i].x * 1.02f - 160 * 0.02f + shifts[i][0],
                           at[i].y * 1.02f - 120 * 0.02f + shifts[i][1]};
        add(at[i], to);
        e.emplace_back(to.x - at[i].x, to.y - at[i].y);
        a.emplace_back(to.x - 160, to.y - 120);
    }
    vision1_translation_IRLSf(&engine, &none, &result);
    const Eigen::Vector3d x = reference_irls(e, a, 300.0);
    // Turns the solver's (s, Tx, Ty) into the estimator's axes: translation[0] is -Ty,
    // translation[1] is Tx and translation[2] is s, each times the height of 1000 mm.
    expect(float(-x(2) * 1000), float(x(1) * 1000), float(x(0) * 1000), 2e-2f);
}

TEST_F(Estimate, TrackersAtOneOffsetGiveNoScaleAndTheMeanTranslation)
{
    // With all trackers at one offset, scale and translation cannot be told apart, so the
    // estimators must settle on zero scale without dividing by zero. The common 6 pixels give 6 *
    // 1000 / 300 = 20 mm.
    for (int i = 0; i < 3; i++)
        add({100, 100}, {106, 100});
    vision1_translation_IRLSf(&engine, &none, &result);
    expect(0.0f, -20.0f, 0.0f);
    ASSERT_TRUE(isfinite(result.translation[0]));
    vision1_translation_LS(&engine, &none, &result);
    expect(0.0f, -20.0f, 0.0f);
}

TEST_F(Estimate, GyroRotationOfTheFrameIsRemoved)
{
    // The camera turned by the increments and nothing else moved: no translation remains.
    engine.pitchIncrement[0] = 0.01f;
    engine.rollIncrement[0] = -0.02f;
    Matrix33f g;
    VIS2_SetMatrixFromIntegratedGyros(0.01f, -0.02f, 0.0f, &g);
    const Vect2f at[] = {{60, 40}, {260, 50}, {90, 200}, {240, 210}};
    for (Vect2f p : at) {
        Vect2f q;
        // Moves each point by the same rotation the engine is told about. Left in place, a pitch
        // of 0.01 rad alone would look like about 300 * 0.01 = 3 pixels, or 10 mm.
        VIS2_Proj_pointf(&p, &engine.center, 300.0f, &g, &q);
        add(p, q);
    }
    vision1_translation_IRLSf(&engine, &none, &result);
    expect(0.0f, 0.0f, 0.0f, 1e-2f);
}

TEST_F(Estimate, GoldenVariantWithoutGoldenTrackersKeepsTheOrdinaryEstimate)
{
    add({100, 100}, {103, 100});
    add({200, 150}, {203, 150});
    // Left-over golden values are planted so that the test sees them cleared when the golden set
    // is empty.
    result.goldValid = 1;
    result.goldTranslation[0] = 5;
    vision1_translation_IRLSf_gold(&engine, &none, &result);
    expect(0.0f, -10.0f, 0.0f);
    EXPECT_EQ(result.goldValid, 0);
    EXPECT_EQ(result.goldTranslation[0], 0.0f);
}

TEST_F(Estimate, GoldenVariantFitsTheGoldenTrackersAgainstTheirReference)
{
    add({100, 100}, {103, 100});
    std::vector<Vision1TrackerHead> golden(2);
    // Slot 5 holds a golden tracker's reference position, whatever subSampling is. Both golden
    // trackers lie 6 pixels further down than their reference, which gives 6 * 1000 / 300 = 20 mm
    // in translation[0].
    golden[0].positionF[5] = {100, 100};
    golden[0].positionF[0] = {100, 106};
    golden[1].positionF[5] = {200, 150};
    golden[1].positionF[0] = {200, 156};
    // The engine starts zeroed, and a zero matrix is no rotation; zero angles make it the
    // identity.
    VIS2_SetMatrixFromEuler(0, 0, 0, &engine.attitudeRotation);
    Vision1TrackerHead *list[] = {&golden[0], &golden[1]};
    const Vision1GoldenSet set{2, list};
    vision1_translation_IRLSf_gold(&engine, &set, &result);
    EXPECT_EQ(result.goldValid, 1);
    EXPECT_NEAR(result.goldTranslation[0], 20.0f, 1e-3f);
    EXPECT_NEAR(result.goldTranslation[1], 0.0f, 1e-3f);
}

TEST_F(Estimate, OpticalFlowWithoutMotionReportsOnlyTheGyroTerms)
{
    add({160, 120}, {160, 120});
    heads[0].positionF[1] = heads[0].positionF[0];
    engine.pitchIncrement[0] = 0.002f;
    engine.rollIncrement[0] = 0.003f;
    vision1_translation_OF(&engine, &none, &result);
    // Without image motion only the increments times the height remain: 0.002 * 1000 = 2, negated,
    // and 0.003 * 1000 = 3.
    expect(-2.0f, 3.0f, 0.0f);
    // Moves by (6, -3) pixels, which adds -3 * 1000 / 300 = -10 and -6 * 1000 / 300 = -20 to the
    // gyro terms.
    heads[0].positionF[0] = {166, 117};
    vision1_translation_OF(&engine, &none, &result);
    expect(-10.0f - 2.0f, -20.0f + 3.0f, 0.0f);
}

TEST(TranslationFocal, SetFocalDividesAndConversionUsesIt)
{
    EXPECT_EQ(vision1_translation_set_focal(600.0f, 2.0f), 300.0f);
    EXPECT_EQ(used_focal, 300.0f);
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    result.translation[0] = 10.0f;
    result.translation[1] = -20.0f;
    engine.heightMm[0] = 1000;
    engine.subSampling = 2;
    vision1_translation_convert_to_screen(&engine, &result);
    // -20 * 300 / (1000 * 2) = -3. The conversion divides by the span itself, so it expects a
    // translation over the whole span and not one per frame.
    EXPECT_FLOAT_EQ(engine.screenTranslation.x, -3.0f);
    EXPECT_FLOAT_EQ(engine.screenTranslation.y, 1.5f);
    engine.heightMm[0] = 0;
    vision1_translation_convert_to_screen(&engine, &result);
    EXPECT_EQ(engine.screenTranslation.x, 0.0f);
    EXPECT_EQ(engine.screenTranslation.y, 0.0f);
}

} // namespace
