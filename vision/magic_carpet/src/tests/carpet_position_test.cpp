#include "magic_carpet/src/magic_carpet_position.h"

#include <gtest/gtest.h>

#include <cmath>

#include "carpet_support.h"

namespace
{

constexpr float kPositionDegree = 3.1415927f / 180.0f;

// Tiles seen from a known pose: one pixel of corner error moves the position by about
// height / focal map units sideways; the side lines move inward by up to a pixel each, which
// shows in z as a pixel or two of the tile's side.
struct PoseCase {
    const char *name;
    std::vector<Tile> tiles;
    Pose pose;
    int32_t sizeIndex;
    int32_t result;
};

TEST(CarpetPosition, RenderedTilesGiveThePose)
{
    const Tile a{{0, 1, 2, 3}, 0, 0};
    const PoseCase cases[] = {
        {"one tile, level", {a}, {20.0f, 0.0f, 400.0f, 0.0f}, 0, 1},
        {"one tile, turned", {a}, {20.0f, 10.0f, 400.0f, 17.0f * kPositionDegree}, 0, 1},
        // 45-pixel tiles: pixel (80, 70), (230, 70), (155, 165) at height 755.6.
        {"three tiles",
         {{{0, 1, 2, 3}, -302, 189}, {{0, 2, 1, 3}, 264, 189}, {{0, 0, 1, 1}, -19, -170}},
         {0.0f, 0.0f, 755.6f, 0.0f},
         4,
         3},
    };
    for (const PoseCase &c : cases) {
        SCOPED_TRACE(c.name);
        CarpetBench bench(320, 240, map_file(c.tiles));
        render(&bench.picture, c.tiles, c.pose, bench.engine.focal, bench.engine.cx,
               bench.engine.cy);
        bench.internal().sizeIndex = c.sizeIndex;
        testing::internal::CaptureStdout();
        bench.compute(1000, c.pose.psi);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(bench.engine.result, c.result);
        const float pixel = c.pose.z / bench.engine.focal; // map units
        const float sidePixels = 170.0f / pixel;
        EXPECT_NEAR(bench.engine.position[0], c.pose.x, 1.5f * pixel);
        EXPECT_NEAR(bench.engine.position[1], c.pose.y, 1.5f * pixel);
        EXPECT_NEAR(bench.engine.position[2], c.pose.z, 2.5f * c.pose.z / sidePixels);
        EXPECT_NEAR(bench.engine.heading, c.pose.psi, 2.0f * kPositionDegree);
    }
}

} // namespace
