#include "plant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/turn_cases.h"

namespace
{

using sim::Plant;
using sim::PlantSettings;

PlantSettings quiet()
{
    PlantSettings s;
    s.noise = {};
    s.noise.acc_noise = s.noise.acc_bias = s.noise.gyro_noise = s.noise.gyro_bias = 0;
    s.noise.gyro_drift = s.noise.pressure_noise = s.noise.range_noise = 0;
    s.noise.battery_noise = 0;
    s.deviation = 0;
    return s;
}

// The duty that holds the configured motor at rpm on the plant's present battery voltage.
double duty_for(const Plant &plant, double rpm)
{
    const sim::MotorSettings &m = plant.settings().motor;
    return (m.B * rpm + m.C * rpm * rpm) / plant.truth().battery_V;
}

// Drives the engine's motors, in engine order, at the duties given.
void drive_motors(Plant &plant, const std::array<double, 4> &by_motor)
{
    std::array<double, 4> by_channel{};
    for (int c = 0; c < 4; c++)
        by_channel[c] = by_motor[sim::board_motor_order[c]];
    plant.set_drive(by_channel);
}

Eigen::Vector3d euler(const Eigen::Quaterniond &q)
{
    // Roll, pitch, yaw of a body-to-world rotation (z down).
    Eigen::Matrix3d r = q.toRotationMatrix();
    return {std::atan2(r(2, 1), r(2, 2)), -std::asin(r(2, 0)), std::atan2(r(1, 0), r(0, 0))};
}

TEST(Plant, MotorsOffTheBodyFallsAtG)
{
    PlantSettings s = quiet();
    s.drag = 0;
    Plant plant(s);
    plant.place({0, 0, -10}, Eigen::Quaterniond::Identity());
    plant.step(0.5);
    sim::Truth t = plant.truth();
    EXPECT_NEAR(t.velocity.z(), 9.80665 * 0.5, 1e-9);
    EXPECT_NEAR(t.position.z(), -10 + 0.5 * 9.80665 * 0.25, 1e-3);
    EXPECT_FALSE(t.contact);
    EXPECT_LT(plant.imu().specific_force.norm(), 1e-9); // weightless
}

TEST(Plant, ADropNeverPassesTheFloorAndComesToRest)
{
    Plant plant(quiet());
    plant.place({0, 0, -1}, Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX())));
    double deepest = -10;
    for (int ms = 0; ms < 3000; ms++) {
        plant.step(0.001);
        sim::Truth t = plant.truth();
        for (const sim::RotorPlace &r : sim::board_rotors) {
            Eigen::Vector3d foot(r.x_m, r.y_m, plant.settings().foot_depth_m);
            deepest = std::max(deepest, (t.position + t.attitude * foot).z());
        }
    }
    EXPECT_LT(deepest, 0.011); // the feet sink a centimetre at most
    sim::Truth t = plant.truth();
    EXPECT_TRUE(t.contact);
    EXPECT_LT(t.velocity.norm(), 1e-3);
    EXPECT_LT(t.rates.norm(), 1e-2);
    EXPECT_NEAR(euler(t.attitude).x(), 0, 1e-3); // settled flat on its four feet
    EXPECT_NEAR(plant.imu().specific_force.z(), -9.80665, 1e-2);
}

// A body hits the floor with the speed it fell at: the speed just before the floor pushes back,
// which within the first millisecond of contact has taken most of it away.
TEST(Plant, AnImpactIsTheSpeedTheBodyHitTheFloorWith)
{
    for (double height : {0.2, 0.5, 1.0}) {
        SCOPED_TRACE(height);
        PlantSettings s = quiet();
        s.drag = 0;
        Plant plant(s);
        EXPECT_EQ(plant.truth().impacts, 0) << "placed on the floor";
        plant.place({0, 0, -height}, Eigen::Quaterniond::Identity());
        while (!plant.truth().contact)
            plant.step(0.001);
        const sim::Truth t = plant.truth();
        EXPECT_EQ(t.impacts, 1);
        // In free fall from rest until the feet reach the floor.
        const double fallen = height - s.foot_depth_m;
        EXPECT_NEAR(t.impact_m_s, std::sqrt(2 * s.gravity * fallen), 2e-3);
        EXPECT_LT(t.velocity.z(), 0.8 * t.impact_m_s) << "the floor already pushed back";
        // It bounces, and each touch-down after is far slower than the first.
        plant.step(1);
        const sim::Truth after = plant.truth();
        EXPECT_TRUE(after.contact);
        EXPECT_GT(after.impacts, 1);
        EXPECT_LT(after.impact_m_s, 0.1 * t.impact_m_s);
    }
}

TEST(Plant, ATableShortensTheEchoRangeAndTheHeightByItsHeight)
{
    PlantSettings s = quiet();
    Plant plant(s);
    plant.place({0, 0, -1.5}, Eigen::Quaterniond::Identity());
    double over_floor = plant.echo_range_m(5, 0.3);
    plant.add_floor_step({-1, 1, -1, 1, 0.4});
    double over_table = plant.echo_range_m(5, 0.3);
    EXPECT_NEAR(over_floor, 1.5, 0.003);
    EXPECT_NEAR(over_floor - over_table, 0.4, 0.003);
    EXPECT_NEAR(plant.truth().height_m, 1.1, 1e-9) << "the height above the table";
    // Tilted within the cone, as in a banked turn: the nearest floor, straight down, not the
    // longer way along the body's axis; a table beside, under the cone's rim, nearer still.
    plant.place({3, 0, -1.5},
                Eigen::Quaterniond(Eigen::AngleAxisd(0.25, Eigen::Vector3d::UnitX())));
    EXPECT_NEAR(plant.echo_range_m(5, 0.3), 1.5, 0.003);
    plant.place({1.3, 0, -1.5}, Eigen::Quaterniond::Identity());
    EXPECT_LT(plant.echo_range_m(5, 0.3), 1.4);
    EXPECT_GT(plant.echo_range_m(5, 0.3), 1.1);
    // Beyond range, or tilted outside the cone: no echo.
    plant.place({0, 0, -1.5}, Eigen::Quaterniond::Identity());
    EXPECT_LT(plant.echo_range_m(1.0, 0.3), 0);
    plant.place({0, 0, -1.5}, Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY())));
    EXPECT_LT(plant.echo_range_m(5, 0.3), 0);
}

TEST(Plant, OneSeedGivesOneSampleSequence)
{
    auto samples = [](uint64_t seed) {
        PlantSettings s;
        s.noise.seed = seed;
        Plant plant(s);
        std::vector<double> out;
        plant.add_observer([&](const sim::ImuSample &x) {
            out.push_back(x.specific_force.x());
            out.push_back(x.rates.z());
        });
        plant.step(0.05);
        out.push_back(plant.air().pressure_Pa);
        out.push_back(plant.battery_reading_V());
        return out;
    };
    std::vector<double> first = samples(7);
    EXPECT_EQ(first.size(), 102u);
    EXPECT_EQ(first, samples(7));
    EXPECT_NE(first, samples(8));
}

TEST(Plant, HoverSpeedHoldsTheAltitudeAndMoreLifts)
{
    const struct {
        double factor;
        double min_dz, max_dz; // upward travel after 1 s, m
    } cases[] = {{1.0, -0.05, 0.05}, {1.15, 0.3, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        Plant plant(quiet());
        plant.place({0, 0, -1}, Eigen::Quaterniond::Identity());
        double rpm = plant.model_hover_rpm() * c.factor;
        // Spin up first, held in place, so that the test sees the steady thrust.
        for (int ms = 0; ms < 1000; ms++) {
            double d = duty_for(plant, rpm);
            drive_motors(plant, {d, d, d, d});
            plant.step(0.001);
            if (ms < 300)
                plant.place({0, 0, -1}, Eigen::Quaterniond::Identity());
        }
        double up = -1 - plant.truth().position.z();
        EXPECT_GT(up, c.min_dz);
        EXPECT_LT(up, c.max_dz);
        EXPECT_NEAR(plant.truth().rotor_rpm[0], rpm, rpm * 0.02);
    }
}

TEST(Plant, SpeedDifferentialsTurnTheBodyTheRightWay)
{
    for (const auto &c : sim_testing::turn_cases) {
        SCOPED_TRACE(c.name);
        Plant plant(quiet());
        plant.place({0, 0, -2}, Eigen::Quaterniond::Identity());
        double hover = plant.model_hover_rpm();
        std::array<double, 4> duty{};
        for (int m = 0; m < 4; m++)
            duty[m] = duty_for(plant, hover * (c.faster(sim::board_rotors[m]) ? 1.05 : 0.95));
        drive_motors(plant, duty);
        plant.step(0.2);
        Eigen::Vector3d rates = plant.truth().rates;
        EXPECT_GT(c.sign * rates[c.axis], 0.05);
        for (int other = 0; other < 3; other++) {
            if (other != c.axis) {
                EXPECT_LT(std::abs(rates[other]), 0.2 * std::abs(rates[c.axis]));
            }
        }
    }
}

TEST(Plant, TheBatterySagsWithCurrentAndFallsWithCharge)
{
    Plant plant(quiet());
    double at_rest = plant.truth().battery_V;
    plant.place({0, 0, -2}, Eigen::Quaterniond::Identity());
    drive_motors(plant, {0.4, 0.4, 0.4, 0.4});
    plant.step(0.3);
    sim::Truth loaded = plant.truth();
    EXPECT_GT(loaded.battery_A, 1.0);
    EXPECT_LT(loaded.battery_V, at_rest - 0.1);
    EXPECT_LT(loaded.battery_charge, 1.0);
}

TEST(Plant, ThePressureIsTheStandardAtmosphereAtTheBodyAltitude)
{
    PlantSettings s = quiet();
    s.floor_altitude_m = 250;
    Plant plant(s);
    plant.place({0, 0, -10}, Eigen::Quaterniond::Identity());
    EXPECT_NEAR(plant.air().pressure_Pa, sim::standard_atmosphere(260).pressure_Pa, 1e-6);
    EXPECT_NEAR(plant.air().temperature_K, 288.15 - 0.0065 * 260, 1e-9);
    EXPECT_NEAR(sim::standard_atmosphere(0).pressure_Pa, 101325, 1e-6);
    EXPECT_NEAR(sim::standard_atmosphere(1000).pressure_Pa, 89874.6, 1);
}

TEST(Plant, WindPushesTheBodyDownwind)
{
    PlantSettings s = quiet();
    s.wind = {2, 0, 0};
    Plant plant(s);
    plant.place({0, 0, -10}, Eigen::Quaterniond::Identity());
    plant.step(0.5);
    EXPECT_GT(plant.truth().velocity.x(), 0.1);
    EXPECT_NEAR(plant.truth().velocity.y(), 0, 1e-9);
}

} // namespace
