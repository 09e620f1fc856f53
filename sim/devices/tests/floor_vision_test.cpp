// The floor camera as the flight program's vision sees it: the vision library's motion engine,
// set up as the vision feature sets it up, fed the camera's frames with the attitude entries
// the feature writes (rotations since the previous frame from the gyroscopes). A translation
// reads as the drone's speed along its own axes; a turn, compensated by its rotation, reads as
// no speed at all.
#include "floor_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/motion.h"
#include "plant.h"

namespace
{

using sim_devices::FloorCamera;

struct Motion {
    const char *name;
    Eigen::Vector3d velocity; // world north, east, down, m/s
    Eigen::Vector3d rates;    // roll, pitch, yaw, rad/s
    double speed_x, speed_y;  // expected along the body's x and y, m/s
};

class FloorVision : public ::testing::TestWithParam<Motion>
{
  protected:
    FloorVision()
    {
        engine_.picture.width = FloorCamera::width;
        engine_.picture.height = FloorCamera::height;
        engine_.picture.uHeight = 120;
        engine_.picture.uWidth = 80;
        engine_.picture.vHeight = 120;
        engine_.picture.vWidth = 80;
        engine_.focal = 153.5f;
        engine_.cx = 80;
        engine_.cy = 60;
        engine_.shareFrame = 1;
        engine_.attitudes = VIS2_Attitude_InitArray(16);
        VIS2_Init_MotionEngine(&engine_);
    }
    ~FloorVision() override
    {
        VIS2_Free_MotionEngine(&engine_);
        VIS2_Attitude_ReleaseArray(engine_.attitudes);
    }

    MotionEngine engine_{};
};

TEST_P(FloorVision, ReadsTheBodysSpeedAndNotItsTurn)
{
    const Motion &m = GetParam();
    sim::Plant plant;
    FloorCamera camera(plant);
    v4l2_pix_format format{};
    format.width = FloorCamera::width;
    format.height = FloorCamera::height;
    format.pixelformat = V4L2_PIX_FMT_YUYV;
    std::vector<uint8_t> frame(size_t(format.width) * format.height * 2);
    constexpr double dt = 1.0 / 60, height = 1.0;
    constexpr int frames = 30, settling = 3;
    Eigen::Vector3d position(0, 0, -height), angles(0, 0, 0);
    double sum_x = 0, sum_y = 0;
    int valid = 0;
    for (int k = 0; k < frames; k++) {
        Eigen::Quaterniond attitude = Eigen::AngleAxisd(angles[2], Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(angles[1], Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(angles[0], Eigen::Vector3d::UnitX());
        plant.place(position, attitude);
        camera.paint(frame.data(), format);
        engine_.picture.y = frame.data();
        engine_.picture.u = frame.data() + 1;
        engine_.picture.v = frame.data() + 3;
        // Pitch, roll, yaw, as the feature fills the entry.
        AttitudeEntry *e = VIS2_Attitude_MoveIndex(engine_.attitudes);
        e->angles[0] = float(angles[1]);
        e->angles[1] = float(angles[0]);
        e->angles[2] = float(angles[2]);
        e->increments[0] = float(m.rates[1] * dt);
        e->increments[1] = float(m.rates[0] * dt);
        e->increments[2] = float(m.rates[2] * dt);
        e->heightMm = int32_t(height * 1000);
        e->timestampMs = uint32_t(1000 + std::lround(k * dt * 1000));
        VIS2_Motion_Compute(&engine_);
        if (k >= settling && engine_.valid) {
            sum_x += engine_.speed.x / 1000 * height;
            sum_y += engine_.speed.y / 1000 * height;
            valid++;
        }
        position += m.velocity * dt;
        angles += m.rates * dt;
    }
    ASSERT_GE(valid, frames - settling - 2);
    // The motion engine reads a slow sub-pixel motion a little short.
    EXPECT_NEAR(sum_x / valid, m.speed_x, 0.035);
    EXPECT_NEAR(sum_y / valid, m.speed_y, 0.035);
}

INSTANTIATE_TEST_SUITE_P(Motions, FloorVision,
                         ::testing::Values(Motion{"Forward", {0.3, 0, 0}, {0, 0, 0}, 0.3, 0},
                                           Motion{"Right", {0, 0.3, 0}, {0, 0, 0}, 0, 0.3},
                                           Motion{"Roll", {0, 0, 0}, {1, 0, 0}, 0, 0},
                                           Motion{"Pitch", {0, 0, 0}, {0, 1, 0}, 0, 0},
                                           Motion{"Yaw", {0, 0, 0}, {0, 0, 1}, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
