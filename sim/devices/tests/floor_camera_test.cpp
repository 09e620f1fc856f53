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

// Level at 1, 10 and 25 m, each pixel shows the floor averaged over the patch it covers (the
// floor's own luma at 8 x 8 points across the pixel), and the frame still shows detail: from
// high up the floor's coarser octaves, rather than the aliases of its finest one that a ray
// through the pixel's centre alone would see.
TEST(FloorCamera, EachPixelIsTheFloorAveragedOverWhatItCoversAtEveryHeight)
{
    constexpr int sub = 8, every = 8;
    constexpr double focal = FloorCamera::focal_px, cx = w / 2.0, cy = h / 2.0;
    sim::Plant plant;
    FloorCamera camera(plant);
    for (double height : {1.0, 10.0, 25.0}) {
        SCOPED_TRACE(height);
        const Eigen::Vector3d at(3.3, -7.1, -height);
        auto floor = [&](double u, double v) {
            return FloorCamera::floor_at(at.x() + height * (cy - v) / focal,
                                         at.y() + height * (u - cx) / focal);
        };
        std::vector<uint8_t> frame = frame_at(plant, camera, at);
        double error = 0, centre_error = 0, sum = 0, squares = 0;
        int n = 0;
        for (int v = every / 2; v < h; v += every)
            for (int u = every / 2; u < w; u += every, n++) {
                double mean = 0;
                for (int i = 0; i < sub; i++)
                    for (int j = 0; j < sub; j++)
                        mean += floor(u + (j + 0.5) / sub - 0.5, v + (i + 0.5) / sub - 0.5);
                mean /= sub * sub;
                const double pixel = frame[2 * (size_t(v) * w + u)];
                error += std::fabs(pixel - mean);
                centre_error += std::fabs(floor(u, v) - mean);
                sum += pixel;
                squares += pixel * pixel;
            }
        error /= n;
        centre_error /= n;
        const double deviation = std::sqrt(squares / n - (sum / n) * (sum / n));
        EXPECT_GT(deviation, 12.0);
        EXPECT_LT(error, 0.2 * deviation);
        if (height > 1) {
            EXPECT_LT(2 * error, centre_error);
        }
    }
}

} // namespace
