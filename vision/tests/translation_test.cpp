/*
 * Checks the conversions between image flow in pixels and translation, and the estimate of
 * translation from tracked corners. The conversion tests use flows and matrices simple enough to
 * work by hand. The corner tests build trackers from a known shift, rotation or scale, put the
 * matching heights and gyro increments in an attitude ring, and expect the estimator to return the
 * motion that was put in. Too few corners, or corners without spread, must still give finite
 * results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/projection.h"
#include "common/rotation.h"
#include "motion/translation.h"

namespace
{

const Matrix33f kDroneToCamera = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};

void expect_near(const Vect3f &v, float x, float y, float z, float tolerance = 1e-3f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(Translation, FlowToCameraAndDrone)
{
    const float f = 153.5f;
    const Vect2f flow{3, -2};
    Vect3f camera, drone;
    VIS2_Translation_getCamTranslationInCamRef(&camera, &flow, nullptr, &f);
    // Without an attitude entry the flow is negated and scaled by 1000 / f: -3 * 1000 / 153.5 =
    // -19.544 and 2 * 1000 / 153.5 = 13.029.
    expect_near(camera, -19.5440f, 13.0293f, 0);
    const Vect3f zero{0, 0, 0};
    const Matrix33f pair[2] = {Matrix33f_IDENTITY, Matrix33f_IDENTITY};
    VIS2_Translation_getDroneTranslation(&drone, &camera, &kDroneToCamera, &zero, pair, nullptr);
    // The transpose of kDroneToCamera is applied, which takes camera (x, y) to drone (-y, x).
    expect_near(drone, -13.0293f, -19.5440f, 0);

    // With the same rotation in both frames the camera offset adds nothing.
    const Vect3f offset{0.1f, 0.2f, 0.3f};
    Matrix33f same[2];
    VIS2_Rotation2_Euler_DroneToNED(&same[0], 0.1f, 0.2f, 0.3f);
    same[1] = same[0];
    VIS2_Translation_getDroneTranslation(&drone, &camera, &kDroneToCamera, &offset, same, nullptr);
    expect_near(drone, -13.0293f, -19.5440f, 0);

    // A changed rotation moves the offset: (Rp - R) o, with z dropped.
    Matrix33f turned[2] = {Matrix33f_IDENTITY, {{0, -1, 0, 1, 0, 0, 0, 0, 1}}};
    // The quarter turn takes the offset (0.1, 0.2) to (-0.2, 0.1). The second matrix's result
    // minus the first's is (-0.3, -0.1), which is added to the translation.
    VIS2_Translation_getDroneTranslation(&drone, &camera, &kDroneToCamera, &offset, turned,
                                         nullptr);
    expect_near(drone, -13.0293f - 0.2f - 0.1f, -19.5440f + 0.1f - 0.2f, 0);
}

TEST(Translation, HeightScaledAndBack)
{
    AttitudeArray *ring = VIS2_Attitude_InitArray(4);
    AttitudeEntry *a = VIS2_Attitude_MoveIndex(ring);
    a->heightMm = 1000;
    const float f = 100;
    const Vect2f flow{10, 20};
    Vect3f t;
    VIS2_Translation_OF(&flow, ring, &f, &t);
    // The axes swap on the way: x is 20 * 1000 / 100 = 200 from the vertical flow, and y is -10 *
    // 1000 / 100 = -100 from the horizontal one.
    expect_near(t, 200, -100, 0);
    Vect2f back;
    VIS2_Translation_ConvertToScreen(a, &t, &f, &back);
    // The way back isn't an exact inverse: the horizontal flow 10 returns as -10, while the
    // vertical flow keeps its sign.
    EXPECT_NEAR(back.x, -10, 1e-4);
    EXPECT_NEAR(back.y, 20, 1e-4);
    // A height of zero must give zero flow instead of a division by it.
    a->heightMm = 0;
    VIS2_Translation_ConvertToScreen(a, &t, &f, &back);
    EXPECT_EQ(back.x, 0.0f);
    EXPECT_EQ(back.y, 0.0f);
    Vect3f copy;
    vision_correct_translation(nullptr, &t, &copy);
    expect_near(copy, t.x, t.y, t.z, 0);
    VIS2_Attitude_ReleaseArray(ring);
}

// Trackers whose newest position is their position `frames` ago moved by (u, v) after the
// rotation of those frames.
class Irls : public ::testing::Test
{
  protected:
    static constexpr float kFocal = 153.5f; // level 1: 76.75, centre (40, 30)

    void SetUp() override
    {
        ring_ = VIS2_Attitude_InitArray(16);
        // Entries for the newest frames, all at 1000 mm, so expected translations are pixels *
        // 1000 / 76.75.
        for (int k = 0; k < 4; k++)
            VIS2_Attitude_MoveIndex(ring_)->heightMm = 1000;
    }
    void TearDown() override { VIS2_Attitude_ReleaseArray(ring_); }

    void corners(const std::vector<Vect2f> &from, float u, float v, int32_t frames,
                 const Matrix33f &g = Matrix33f_IDENTITY)
    {
        trackers_.assign(from.size(), CornerTracker{});
        pointers_.clear();
        const Vect2i centre{40, 30};
        for (size_t i = 0; i < from.size(); i++) {
            CornerTracker &t = trackers_[i];
            // Slot `frames` holds the old position and slot 0 the newest. The rotation is applied
            // about the centre first and the shift added after it, so removing the rotation must
            // leave exactly (u, v).
            t.subpixel[frames] = from[i];
            Vect2f q;
            VIS2_Proj_pointf(&from[i], &centre, kFocal / 2, &g, &q);
            t.subpixel[0] = Vect2f{q.x + u, q.y + v};
            // The pointers stay good because trackers_ got its full size above and doesn't grow in
            // this loop.
            pointers_.push_back(&t);
        }
    }
    Vect3f run(int32_t frames)
    {
        // Starts at 9 so that a result left unwritten fails the comparisons.
        Vect3f out{9, 9, 9};
        VIS2_Translation_IRLSf(pointers_.data(), nullptr, int32_t(pointers_.size()), frames, ring_,
                               kFocal, 80, 60, &out);
        return out;
    }

    AttitudeArray *ring_ = nullptr;
    std::vector<CornerTracker> trackers_;
    std::vector<CornerTracker *> pointers_;
};

const std::vector<Vect2f> kSpread = {{10, 5}, {70, 8}, {35, 50}, {60, 40}, {20, 33}, {45, 15}};

TEST_F(Irls, UniformMotionHasNoScaleTerm)
{
    const float u = 1.5f, v = -0.5f, h = 1000, f = kFocal / 2;
    // Fewer corners must give the same answer, down to a single one, which can't tell a scale
    // change from a shift.
    for (const size_t n : {size_t(6), size_t(4), size_t(3), size_t(1)}) {
        SCOPED_TRACE(n);
        corners(std::vector<Vect2f>(kSpread.begin(), kSpread.begin() + n), u, v, 1);
        const Vect3f out = run(1);
        expect_near(out, v * h / f, -u * h / f, 0, 0.05f);
    }
}

TEST_F(Irls, RotationOfTheFramesIsRemoved)
{
    const float gyro[2][3] = {{0.01f, -0.02f, 0.005f}, {0.004f, 0.01f, -0.01f}};
    for (int k = 0; k < 2; k++)
        for (int c = 0; c < 3; c++)
            VIS2_Attitude_GetAttitude(ring_, k)->increments[c] = gyro[k][c];
    Matrix33f g;
    // The angles are the sums of the two frames' increments: 0.01 + 0.004, -0.02 + 0.01 and 0.005
    // - 0.01.
    VIS2_SetMatrixFromIntegratedGyros(0.014f, -0.01f, -0.005f, &g);
    corners(kSpread, 1.0f, 2.0f, 2, g);
    // The result is the whole motion over the two frames, not a mean per frame: 2 * 1000 / 76.75 =
    // 26.06.
    expect_near(run(2), 2.0f * 1000 / (kFocal / 2), -1.0f * 1000 / (kFocal / 2), 0, 0.05f);
}

TEST_F(Irls, ScaleChangeIsMeasured)
{
    // Every corner moves away from the centre by 2 %: a scale term of 0.02, times the height.
    trackers_.assign(kSpread.size(), CornerTracker{});
    pointers_.clear();
    for (size_t i = 0; i < kSpread.size(); i++) {
        trackers_[i].subpixel[1] = kSpread[i];
        // The corner (70, 8), for example, moves to (70.6, 7.56).
        trackers_[i].subpixel[0] =
            Vect2f{40 + (kSpread[i].x - 40) * 1.02f, 30 + (kSpread[i].y - 30) * 1.02f};
        pointers_.push_back(&trackers_[i]);
    }
    const Vect3f out = run(1);
    EXPECT_NEAR(out.z, 0.02f * 1000, 1.0f);
    EXPECT_NEAR(out.x, 0, 1.0f);
    EXPECT_NEAR(out.y, 0, 1.0f);
}

TEST_F(Irls, NoCornerAndOneOffsetStayFinite)
{
    pointers_.clear();
    expect_near(run(1), 0, 0, 0, 0);
    // Five corners on one point have no spread, so the scale can't be separated from the shift: z
    // must be exactly 0 and the shift is still found.
    corners(std::vector<Vect2f>(5, Vect2f{20, 10}), 1.0f, 0.0f, 1);
    const Vect3f out = run(1);
    EXPECT_EQ(out.z, 0.0f);
    expect_near(out, 0, -1000 / (kFocal / 2), 0, 0.05f);
}

} // namespace
