// The take-off's slide, judged from the plant's path: the attitude loop lifts off with its
// integral at zero, so a spread of the rotors' thrust tilts the body until the loops take it
// over, and the body slides the way that tilt leans. The slide is bounded by that tilt, and
// with motors as configured it is only what the sensors' bias leaves.
#include "closed_loop.h"
#include "control_events.h"
#include "mirel_config_manager.h"
#include "nimbral.h"

#include <cmath>
#include <cstdio>

namespace
{

constexpr double slideRadToDeg = 180.0 / M_PI;
// The body leans on for at most 1.5 s before the speed loop and the integral take the tilt:
// 0.5·g·t² of slide a radian of it. It leans for at least 0.75 s. An accelerometer bias b
// levels the estimate off by b/g, which accelerates the body by b for the whole climb.
constexpr double longestLean_s = 1.5, shortestLean_s = 0.75, climb_s = 2.0;
constexpr double settle_s = 1.0; // watched after the take-off: the lean's overshoot included

struct Plant {
    const char *name;
    uint64_t seed;
    double deviation;
};

// The tilt (roll, pitch; rad) at which the loop's proportional term holds the torque of the
// rotors' spread, each motor driven as the engine drives the model's hover speed.
Eigen::Vector2d spreadTilt(const sim::Plant &plant)
{
    const sim::PlantSettings &s = plant.settings();
    const double w0 = plant.model_hover_rpm();
    const double drive = s.motor.B * w0 + s.motor.C * w0 * w0;
    const double weightShare = s.motor.a * w0 * w0;
    Eigen::Vector2d torque = Eigen::Vector2d::Zero();
    for (int m = 0; m < sim::rotor_count; m++) {
        const sim::MotorSettings k = plant.true_motor(sim::channel_of_motor(m));
        const double w = (-k.B + std::sqrt(k.B * k.B + 4 * k.C * drive)) / (2 * k.C);
        const double extra = k.a * w * w - weightShare;
        torque += Eigen::Vector2d(-sim::board_rotors[m].y_m, sim::board_rotors[m].x_m) * extra;
    }
    const ControlGainsQuaternion &g = Mirel::ConfigManager::get()->gainsQuaternion;
    return {torque.x() / (s.inertia[0] * g.phiKP), torque.y() / (s.inertia[1] * g.thetaKP)};
}

class TakeOffSlide : public ClosedLoop, public ::testing::WithParamInterface<Plant>
{
};

TEST_P(TakeOffSlide, SlidesTheWayAndAsFarAsTheRotorsSpreadTiltsTheBody)
{
    testing_board::in_fresh_process([&] {
        sim::PlantSettings settings;
        settings.noise.seed = GetParam().seed;
        settings.deviation = GetParam().deviation;
        start(settings);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 6.0));
        fly(1.0);
        const Eigen::Vector2d tilt = spreadTilt(board->plant());
        ASSERT_EQ(NIMBRAL_takeoff_command(), 0);
        ASSERT_TRUE(fly(8.0, [&] { return !truth().contact; })) << "no lift-off";
        const Eigen::Vector2d liftOff = truth().position.head<2>();
        Eigen::Vector2d slide = Eigen::Vector2d::Zero();
        const auto watch = [&] {
            const Eigen::Vector2d moved = truth().position.head<2>() - liftOff;
            if (moved.norm() > slide.norm())
                slide = moved;
        };
        ASSERT_TRUE(fly(8.0,
                        [&] {
                            watch();
                            return state() == Mirel::STATE_HOVERING;
                        }))
            << "state " << state();
        fly(settle_s, [&] {
            watch();
            return false;
        });

        const sim::PlantSettings &s = board->plant().settings();
        const double biasSlide = 0.5 * std::sqrt(2.0) * s.noise.acc_bias * climb_s * climb_s;
        const double perRadian = 0.5 * s.gravity * longestLean_s * longestLean_s;
        std::printf("take-off slide: %.3f m (%.3f, %.3f); spread tilt %.2f deg\n", slide.norm(),
                    slide.x(), slide.y(), tilt.norm() * slideRadToDeg);
        EXPECT_LT(slide.norm(), perRadian * tilt.norm() + biasSlide) << "m";
        if (tilt.norm() * slideRadToDeg > 1.0) {
            EXPECT_GT(slide.norm(), 0.5 * s.gravity * shortestLean_s * shortestLean_s * tilt.norm())
                << "m: the spread's tilt moves the body";
            // A positive pitch leans the thrust back, a positive roll to the right.
            const Eigen::Vector2d lean(-tilt.y(), tilt.x());
            EXPECT_GT(slide.normalized().dot(lean.normalized()), std::cos(25 / slideRadToDeg))
                << "the slide (" << slide.x() << ", " << slide.y() << ") goes the way of the lean ("
                << lean.x() << ", " << lean.y() << ")";
        }
    });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rotors, TakeOffSlide, ::testing::Values(
    Plant{"AsConfigured", 1, 0.0},
    Plant{"SpreadOfSeed1", 1, 0.03},
    Plant{"SpreadOfSeed2", 2, 0.03}),
    [](const ::testing::TestParamInfo<Plant> &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
