// The physics behind the simulated board, in double precision: a rigid body on four rotors
// driven by brushed motors, over a spring-damper floor, fed by a battery. Time advances in
// fixed 1 ms substeps, either by step() (tests) or by the plant clock (real-time runs). Every
// call is safe from any thread; observers hear each substep's IMU sample on the stepping
// thread, without the plant's state lock (an observer may read the plant, not add observers).
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "atmosphere.h"
#include "floor_map.h"
#include "plant_settings.h"

namespace sim
{

struct Truth {
    double time_s;
    Eigen::Vector3d position;                  // m, world NED
    Eigen::Vector3d velocity;                  // m/s, world
    Eigen::Quaterniond attitude;               // body to world
    Eigen::Vector3d rates;                     // rad/s, body
    std::array<double, rotor_count> rotor_rpm; // by engine motor
    double battery_V;
    double battery_A;
    double battery_charge; // 0..1
    bool contact;          // the body touches the floor
    double height_m;       // centre of mass above the floor under it
    // Floor contacts begun so far, and the downward speed (m/s) of the body just before the last
    // one began, before the floor pushed back: the speed it hit the floor with.
    int impacts;
    double impact_m_s;
};

// What an ideal-axes inertial unit measures, with noise and bias, in the body frame.
struct ImuSample {
    int64_t time_us;
    Eigen::Vector3d specific_force; // m/s²: (0, 0, -g) at rest
    Eigen::Vector3d rates;          // rad/s
    double temperature_C;
};

class Plant
{
  public:
    static constexpr double substep_s = 0.001;
    using Observer = std::function<void(const ImuSample &)>;

    explicit Plant(PlantSettings settings = {});

    // Advances by dt in whole substeps; a remainder below one substep is carried over. After
    // each substep, reached hears its time (s) before the observers hear its sample.
    void step(double dt, const std::function<void(double)> &reached = nullptr);
    // The drive of each PWM channel, as ratios of pwm_max (clamped to 0..1).
    void set_drive(const std::array<double, rotor_count> &duty);
    // A cut-out motor gets no voltage whatever its drive.
    void cut_motor(int channel, bool cut);
    // Puts the body at rest at a pose.
    void place(const Eigen::Vector3d &position, const Eigen::Quaterniond &attitude);
    // A held body stays where it is, as on a test stand, while its rotors still turn.
    void hold(bool held);
    void set_wind(const Eigen::Vector3d &wind);
    void add_floor_step(const FloorStep &step);
    void add_observer(Observer observer);

    Truth truth() const;
    const PlantSettings &settings() const { return settings_; }
    // The true motor coefficients of a channel (off the configured ones by the deviation).
    MotorSettings true_motor(int channel) const;

    // Sensor readings of the present state, each with its own noise stream.
    ImuSample imu() const;
    // The air at the body's altitude, the pressure with its noise.
    Air air() const;
    // Distance to the nearest floor within the cone about the body's down axis (the height
    // while the cone holds the vertical); negative when out of range, or when the vertical is
    // outside the cone.
    double echo_range_m(double max_range_m, double cone_rad) const;
    double battery_reading_V() const;

    // Hover speed of the configured model, RPM: sqrt(m·g / 4a).
    double model_hover_rpm() const;

  private:
    struct Rotor {
        MotorSettings motor; // true values
        double rpm = 0;
        double drive = 0;
        bool cut = false;
    };

    std::array<Eigen::Vector3d, 2 * rotor_count> contact_points() const;
    void substep_locked();
    void integrate_locked(double h);
    Eigen::Vector3d contact_force_locked(Eigen::Vector3d &torque, bool &contact) const;
    void keep_above_floor_locked();
    ImuSample imu_locked() const;
    Air true_air_locked() const;

    PlantSettings settings_;
    FloorMap floor_;
    mutable std::mutex lock_;
    std::mutex observers_lock_; // held while observers hear a sample, never with lock_
    std::vector<Observer> observers_;
    double time_s_ = 0;
    double carried_s_ = 0;
    Eigen::Vector3d p_{0, 0, 0}, v_{0, 0, 0}, w_{0, 0, 0}, wind_{0, 0, 0};
    Eigen::Quaterniond q_{Eigen::Quaterniond::Identity()};
    Eigen::Vector3d specific_force_world_{0, 0, 0};
    std::array<Rotor, rotor_count> rotors_; // by engine motor
    double charge_ = 1;
    double battery_A_ = 0;
    double battery_V_ = 0;
    bool contact_ = false;
    int impacts_ = 0;
    double impact_m_s_ = 0;
    bool held_ = false;
    Eigen::Vector3d gyro_bias_{0, 0, 0}, acc_bias_{0, 0, 0};
    mutable std::mt19937_64 imu_rng_, baro_rng_, range_rng_, battery_rng_;
};

} // namespace sim
