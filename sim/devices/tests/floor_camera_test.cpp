#include "floor_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "plant.h"

namespace
{

using sim_devices::FloorCamera;
constexpr int w = FloorCamera::width, h = FloorCamera::height;

std::vector<uint8_t> frame_at(sim::Plant &plant, FloorCamera &camera,
                              const Eigen::Vector3d &position)
{
    plant.place(position, Eigen::Quaterniond::Identity());
    std::vector<uint8_t> yuyv(size_t(w) * h * 2);
    v4l2_pix_format format{};
    format.width = w;
    format.height = h;
    format.pixelformat = V4L2_PIX_FMT_YUYV;
    camera.paint(yuyv.data(), format);
    return yuyv;
}

// Mean absolute luma difference of b shifted down by dv rows against a.
double difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int dv)
{
    double sum = 0;
    int n = 0;
    for (int v = 10; v + dv < h - 10; v++)
        for (int u = 10; u < w - 10; u++, n++)
            sum += std::abs(int(a[2 * (v * w + u)]) - int(b[2 * ((v + dv) * w + u)]));
    return sum / n;
}

TEST(FloorCamera, FlyingForwardMovesTheFloorDownTheImageByFocalTimesDistanceOverHeight)
{
    sim::Plant plant;
    FloorCamera camera(plant);
    const double height = 1.0;
    std::vector<uint8_t> before = frame_at(plant, camera, {0, 0, -height});
    const double forward = 10 * height / FloorCamera::focal_px; // ten pixels' worth
    std::vector<uint8_t> after = frame_at(plant, camera, {forward, 0, -height});
    EXPECT_LT(difference(before, after, 10), 3.0);
    EXPECT_GT(difference(before, after, 0), 4 * difference(before, after, 10));
    // Neutral chroma, and the texture is not flat.
    EXPECT_EQ(before[1], 128);
    EXPECT_EQ(before[3], 128);
    EXPECT_GT(difference(before, frame_at(plant, camera, {1, 1, -height}), 0), 10);
}

} // namespace
