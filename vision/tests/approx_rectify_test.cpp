#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/pyramid2.h"
#include "common/rotation.h"
#include "motion/approx_rectify.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::PlanarPicture;
using vision_testing::Texture;

const Matrix33f kDroneToCamera = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};
constexpr float kFocal = 153.5f;

// Level 1 (80 x 60) of a rendered 160 x 120 camera frame, built by the pyramid.
struct Level1 {
    PlanarPicture picture{80, 60};

    explicit Level1(const Texture &texture)
        : Level1(vision_testing::render_shifted(texture, 160, 120, 0, 0))
    {
    }
    explicit Level1(vision_testing::YuyvFrame frame)
    {
        Pyramid2Config c;
        VIS2_Pyramid2_GetDefaultConfig(&c);
        c.levelCount = 2;
        c.width = 160;
        c.height = 120;
        c.shareLevel0 = 1;
        c.formatOther = FORMAT_PLANAR;
        Pyramid2 p;
        VIS2_Pyramid2_Init(&p, &c);
        PyramidLevel in = frame.picture();
        VIS2_Pyramid2_Feed(&p, &in);
        VIS2_Pyramid2_Process(&p);
        std::copy(p.levels[1].y, p.levels[1].y + 80 * 60, picture.luma.begin());
        VIS2_Pyramid2_Free(&p);
    }
    PyramidLevel level() { return picture.picture(1); }
};

struct Rectified {
    PlanarPicture picture;
    std::vector<int32_t> xmin, xmax;
    Extents e{};

    Rectified(int32_t w, int32_t h, uint8_t marker) : picture(w, h, marker), xmin(h), xmax(h)
    {
        e.xmin = xmin.data();
        e.xmax = xmax.data();
    }
};

vision_testing::Rotation as_double(const Matrix33f &h)
{
    vision_testing::Rotation r;
    for (int i = 0; i < 9; i++)
        r[i] = h.m[i];
    return r;
}

// Independent warp of the same level-1 picture: exact homography and bilinear sampling in double
// precision. Returns false when the source position falls outside the picture.
bool warp_reference(const PlanarPicture &src, const Matrix33f &h, int32_t x, int32_t y,
                    double &value)
{
    const vision_testing::Camera camera{kFocal / 2.0, 40, 30};
    double sx, sy;
    vision_testing::project(as_double(h), camera, x, y, sx, sy);
    if (sx < 0 || sy < 0 || sx > src.width - 1 || sy > src.height - 1)
        return false;
    const int xi = std::min(int(sx), src.width - 2), yi = std::min(int(sy), src.height - 2);
    const double fx = sx - xi, fy = sy - yi;
    const double top = src.at(xi, yi) * (1 - fx) + src.at(xi + 1, yi) * fx;
    const double bottom = src.at(xi, yi + 1) * (1 - fx) + src.at(xi + 1, yi + 1) * fx;
    value = top * (1 - fy) + bottom * fy;
    return true;
}

// The same picture warped through the exact homography at the tile corners only, blended
// bilinearly in between, in double precision; positions off the source read its border.
double node_reference(const PlanarPicture &src, const Matrix33f &h, int32_t x, int32_t y)
{
    const vision_testing::Camera camera{kFocal / 2.0, 40, 30};
    const int32_t x0 = x / 32 * 32, y0 = y / 32 * 32;
    double px[4], py[4];
    for (int k = 0; k < 4; k++)
        vision_testing::project(as_double(h), camera, x0 + 32 * (k & 1), y0 + 32 * (k >> 1), px[k],
                                py[k]);
    const double u = (x - x0) / 32.0, v = (y - y0) / 32.0;
    double sx = (px[0] * (1 - u) + px[1] * u) * (1 - v) + (px[2] * (1 - u) + px[3] * u) * v;
    double sy = (py[0] * (1 - u) + py[1] * u) * (1 - v) + (py[2] * (1 - u) + py[3] * u) * v;
    sx = std::clamp(sx, 0.0, src.width - 1.0);
    sy = std::clamp(sy, 0.0, src.height - 1.0);
    const int xi = std::min(int(sx), src.width - 2), yi = std::min(int(sy), src.height - 2);
    const double fx = sx - xi, fy = sy - yi;
    const double top = src.at(xi, yi) * (1 - fx) + src.at(xi + 1, yi) * fx;
    const double bottom = src.at(xi, yi + 1) * (1 - fx) + src.at(xi + 1, yi + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

TEST(ApproxRectify, IdentityRedrawsTheWholePictureUnchanged)
{
    Level1 source{Texture()};
    Rectified out(80, 60, 0);
    for (size_t i = 0; i < out.picture.luma.size(); i++)
        out.picture.luma[i] = uint8_t(~source.picture.luma[i]);
    PyramidLevel s = source.level(), d = out.picture.picture();
    VIS2_approx_rectify_image(&s, &d, kFocal, 80, 60, &Matrix33f_IDENTITY, &out.e);
    EXPECT_EQ(out.e.first, 0);
    EXPECT_EQ(out.e.last, 59);
    for (int32_t r = 0; r < 60; r++) {
        EXPECT_EQ(out.xmin[r], 0) << r;
        EXPECT_EQ(out.xmax[r], 79) << r;
    }
    EXPECT_EQ(out.picture.luma, source.picture.luma);
}

TEST(ApproxRectify, PictureLowerThanOneTileIsDrawn)
{
    PlanarPicture src(80, 20);
    for (int32_t i = 0; i < 80 * 20; i++)
        src.luma[i] = uint8_t(i * 7);
    Rectified out(80, 20, 0);
    PyramidLevel s = src.picture(1), d = out.picture.picture();
    VIS2_approx_rectify_image(&s, &d, kFocal, 80, 40, &Matrix33f_IDENTITY, &out.e);
    EXPECT_EQ(out.e.last, 19);
    EXPECT_EQ(out.picture.luma, src.luma);
}

TEST(ApproxRectify, SmallYawSlantsTheExtentsAndMatchesAnExactWarp)
{
    Level1 source{Texture()};
    for (float yaw : {0.1f, -0.08f}) {
        SCOPED_TRACE(yaw);
        Matrix33f h;
        VIS2_Rotation2_Euler_Diff_NEDToCam(&h, 0, 0, yaw, &kDroneToCamera);
        Rectified out(80, 60, 0);
        PyramidLevel s = source.level(), d = out.picture.picture();
        VIS2_approx_rectify_image(&s, &d, kFocal, 80, 60, &h, &out.e);

        // A turn about the optical axis moves opposite corners in opposite directions: both
        // side bounds lean the same way.
        ASSERT_LT(out.e.first + 10, out.e.last);
        const int32_t top = out.e.first + 2, bottom = out.e.last - 2;
        const int32_t left = out.xmin[bottom] - out.xmin[top];
        const int32_t right = out.xmax[bottom] - out.xmax[top];
        EXPECT_NE(left, 0);
        EXPECT_NE(right, 0);
        EXPECT_EQ(left > 0, right > 0);

        int compared = 0;
        for (int32_t y = out.e.first; y < out.e.last; y++) {
            for (int32_t x = out.xmin[y]; x <= out.xmax[y]; x++) {
                double expected;
                // Inside the bounds the source is reached, up to the rounding of the outline.
                vision_testing::Camera camera{kFocal / 2.0, 40, 30};
                double sx, sy;
                vision_testing::project(as_double(h), camera, x, y, sx, sy);
                ASSERT_GT(sx, -1.5) << x << "," << y;
                ASSERT_LT(sx, 80.5) << x << "," << y;
                if (!warp_reference(source.picture, h, x, y, expected))
                    continue;
                ASSERT_NEAR(out.picture.at(x, y), expected, 1.0) << x << "," << y;
                compared++;
            }
        }
        EXPECT_GT(compared, 80 * 60 * 8 / 10);
    }
}

TEST(ApproxRectify, TurnPushingNodesOutLeavesTheMissingBandUndrawn)
{
    Level1 source{Texture(5)};
    // A pitch of the drone (a roll about the camera's y axis) moves the view sideways.
    Matrix33f h;
    VIS2_Rotation2_Euler_Diff_NEDToCam(&h, 0, 0.25f, 0.02f, &kDroneToCamera);
    Rectified out(80, 60, 1);
    PyramidLevel s = source.level(), d = out.picture.picture();
    VIS2_approx_rectify_image(&s, &d, kFocal, 80, 60, &h, &out.e);

    bool band = false;
    for (int32_t y = out.e.first; y < out.e.last; y++) {
        band = band || out.xmax[y] < 79 || out.xmin[y] > 0;
        for (int32_t x = 0; x < 80; x++) {
            if (x >= out.xmin[y] && x <= out.xmax[y]) {
                // Over a 14 degree turn the homography bends by up to about a pixel inside a
                // tile, so the drawing is checked against the same node interpolation.
                ASSERT_NEAR(out.picture.at(x, y), node_reference(source.picture, h, x, y), 1.0)
                    << x << "," << y;
            } else if (x < out.xmin[y] - 32 || x > out.xmax[y] + 32) {
                // Tiles without a valid node are not drawn at all.
                ASSERT_EQ(out.picture.at(x, y), 1) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(band);
}

TEST(ApproxRectify, DerotatedPreviousFrameMatchesTheRotatedCameraFrame)
{
    // The camera turns by h between two frames over a flat floor far away: the new frame is the
    // texture through the pinhole homography, and derotating the old one must give it back.
    const Texture texture(77, 32, 16.0, 48.0);
    Matrix33f h;
    VIS2_Rotation2_Euler_Diff_NEDToCam(&h, 0.03f, -0.02f, 0.08f, &kDroneToCamera);
    const vision_testing::Camera camera{kFocal, 80, 60};
    vision_testing::YuyvFrame now =
        vision_testing::render_rotated(texture, 160, 120, camera, as_double(h));
    vision_testing::YuyvFrame before = vision_testing::render_shifted(texture, 160, 120, 0, 0);

    Level1 previous(before), current(now);

    // Mean and worst difference to the current level 1 inside the derotated region.
    const auto compare = [&](const Matrix33f &turn, double &mean) {
        Rectified out(80, 60, 0);
        PyramidLevel d = out.picture.picture();
        PyramidLevel s = previous.level();
        VIS2_approx_rectify_image(&s, &d, kFocal, 80, 60, &turn, &out.e);
        double worst = 0, sum = 0;
        int count = 0;
        for (int32_t y = out.e.first + 1; y < out.e.last - 1; y++)
            for (int32_t x = out.xmin[y] + 1; x < out.xmax[y]; x++) {
                const double diff =
                    std::abs(double(out.picture.at(x, y)) - current.picture.at(x, y));
                worst = std::max(worst, diff);
                sum += diff;
                count++;
            }
        mean = sum / count;
        return worst;
    };
    double mean, opposite;
    // Reduction and warp do not commute exactly; both are smooth over this texture.
    EXPECT_LE(compare(h, mean), 8.0);
    EXPECT_LE(mean, 1.5);
    // The opposite turn is far off: the test sees the direction of the rotation.
    Matrix33f back;
    VIS2_Matrix33f_Transpose(&back, &h);
    compare(back, opposite);
    EXPECT_GT(opposite, 4 * mean);
}

} // namespace
