/*
 * Simulates the drone's motors, battery, body and floor contact, and gives sensor readings with
 * noise and bias added. A call to step is cut into fixed substeps; one substep runs several short
 * integrations, from drive to rotor speed, thrust, floor force, speed and position, and then
 * passes an IMU sample to the observers. Methods ending in _locked expect the caller to hold
 * lock_, which guards the moving state, while the observers have a mutex of their own. The z axis
 * points down, so heights and thrust are negative along it.
 */
#include "plant.h"

#include <algorithm>
#include <cmath>

namespace sim
{

namespace
{

constexpr int integration_steps = 8; // per substep: keeps the stiff floor stable
constexpr double max_penetration_m = 0.01;
constexpr double rpm_to_rad_s = 2 * M_PI / 60;
constexpr double idle_current_A = 0.15;
constexpr double angular_drag = 2e-6; // N·m per rad/s

// Gives each use its own random sequence from the one seed: tag 0 for the build, 1 to 4 for the
// sensors. Extra barometer readings then leave the IMU's noise unchanged.
std::mt19937_64 stream(uint64_t seed, uint64_t tag)
{
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(tag)};
    return std::mt19937_64(seq);
}

double gauss(std::mt19937_64 &rng, double sigma)
{
    // A normal distribution needs a sigma above 0, so noise switched off returns 0 and draws
    // nothing.
    return sigma > 0 ? std::normal_distribution<double>(0, sigma)(rng) : 0;
}

Eigen::Vector3d uniform3(std::mt19937_64 &rng, double bound)
{
    std::uniform_real_distribution<double> u(-bound, bound);
    double x = u(rng), y = u(rng), z = u(rng);
    return {x, y, z};
}

} // namespace

// The body touches the floor with its feet under the rotors, or upside down with its top.
std::array<Eigen::Vector3d, 2 * rotor_count> Plant::contact_points() const
{
    std::array<Eigen::Vector3d, 2 * rotor_count> points;
    // The first four points are the feet, below the centre at positive z, and the next four the
    // top above the same rotors.
    for (int m = 0; m < rotor_count; m++) {
        points[m] = {board_rotors[m].x_m, board_rotors[m].y_m, settings_.foot_depth_m};
        points[rotor_count + m] = {board_rotors[m].x_m, board_rotors[m].y_m,
                                   -settings_.top_height_m};
    }
    return points;
}

// The parameter is moved from first, so the generators read the seed from settings_, which has to
// be declared before them in the class.
Plant::Plant(PlantSettings settings)
    : settings_(std::move(settings)), imu_rng_(stream(settings_.noise.seed, 1)),
      baro_rng_(stream(settings_.noise.seed, 2)), range_rng_(stream(settings_.noise.seed, 3)),
      battery_rng_(stream(settings_.noise.seed, 4))
{
    for (const FloorStep &s : settings_.floor_steps)
        floor_.add_step(s);
    std::mt19937_64 build = stream(settings_.noise.seed, 0);
    // A deviation of 0.05 gives factors from 0.95 to 1.05, and 0 gives motors equal to their
    // settings. The order of the draws decides what a seed builds, so a new draw placed in between
    // changes the ones after it.
    std::uniform_real_distribution<double> off(-settings_.deviation, settings_.deviation);
    for (Rotor &r : rotors_) {
        r.motor = settings_.motor;
        r.motor.A *= 1 + off(build);
        r.motor.B *= 1 + off(build);
        r.motor.C *= 1 + off(build);
        r.motor.a *= 1 + off(build);
    }
    gyro_bias_ = uniform3(build, settings_.noise.gyro_bias);
    acc_bias_ = uniform3(build, settings_.noise.acc_bias);
    charge_ = settings_.battery_charge;
    wind_ = {settings_.wind[0], settings_.wind[1], settings_.wind[2]};
    battery_V_ = settings_.battery_empty_V +
                 charge_ * (settings_.battery_full_V - settings_.battery_empty_V);
    // On the floor, the feet pressed in by the weight.
    double sag = settings_.mass * settings_.gravity / (rotor_count * settings_.floor_stiffness);
    // The four feet end up at z = sag, just deep enough for their springs to carry the weight on a
    // floor at height 0.
    place({0, 0, sag - settings_.foot_depth_m}, Eigen::Quaterniond::Identity());
}

void Plant::place(const Eigen::Vector3d &position, const Eigen::Quaterniond &attitude)
{
    std::lock_guard<std::mutex> guard(lock_);
    p_ = position;
    q_ = attitude.normalized();
    v_.setZero();
    w_.setZero();
    // At rest on the floor the accelerometer already feels its push.
    specific_force_world_ = {0, 0, -settings_.gravity};
    // The truth tells where the body now is, not where it was before the move.
    Eigen::Vector3d unused_torque = Eigen::Vector3d::Zero();
    // This also sets contact_, so a body placed on the floor is not counted as an impact at the
    // next step.
    contact_force_locked(unused_torque, contact_);
}

void Plant::hold(bool held)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Speeds are cleared on holding and on release alike, so a released body starts from rest.
    held_ = held;
    v_.setZero();
    w_.setZero();
}

void Plant::set_wind(const Eigen::Vector3d &wind)
{
    std::lock_guard<std::mutex> guard(lock_);
    wind_ = wind;
}

void Plant::add_floor_step(const FloorStep &step)
{
    std::lock_guard<std::mutex> guard(lock_);
    floor_.add_step(step);
}

void Plant::add_observer(Observer observer)
{
    std::lock_guard<std::mutex> guard(observers_lock_);
    observers_.push_back(std::move(observer));
}

void Plant::set_drive(const std::array<double, rotor_count> &duty)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Duties come by PWM channel and rotors are stored by engine motor: duty[0] goes to rotor 1.
    for (int c = 0; c < rotor_count; c++)
        rotors_[board_motor_order[c]].drive = std::clamp(duty[c], 0.0, 1.0);
}

void Plant::cut_motor(int channel, bool cut)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The drive is kept while the motor is cut, so a motor switched on again follows the latest
    // duty.
    rotors_[board_motor_order[channel]].cut = cut;
}

MotorSettings Plant::true_motor(int channel) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return rotors_[board_motor_order[channel]].motor;
}

double Plant::model_hover_rpm() const
{
    // Solves 4·a·rpm² = m·g with the motor settings as given, not with the rotors' own deviations.
    return std::sqrt(settings_.mass * settings_.gravity / (4 * settings_.motor.a));
}

void Plant::step(double dt, const std::function<void(double)> &reached)
{
    int substeps = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        carried_s_ += dt;
        // The rest of dt is carried to the next call: 2.5 substeps run two, and another 2.5 then
        // run three. The small tolerance keeps rounding from putting off a substep that is due.
        while (carried_s_ >= substep_s - 1e-12) {
            carried_s_ -= substep_s;
            substeps++;
        }
    }
    // The lock is taken for one substep at a time, so that readers and the motor commands
    // interleave with a long step.
    for (int i = 0; i < substeps; i++) {
        ImuSample sample;
        double time_s;
        {
            std::lock_guard<std::mutex> guard(lock_);
            substep_locked();
            sample = imu_locked();
            time_s = time_s_;
        }
        // Called with neither mutex held, so the callback may read the plant.
        if (reached)
            reached(time_s);
        std::lock_guard<std::mutex> guard(observers_lock_);
        // Observers run under observers_lock_, so one must not call add_observer from here; lock_
        // is free, and reading the plant is fine.
        for (const Observer &o : observers_)
            o(sample);
    }
}

void Plant::substep_locked()
{
    double h = substep_s / integration_steps;
    for (int i = 0; i < integration_steps; i++)
        integrate_locked(h);
    time_s_ += substep_s;
    // A random walk: scaled by the root of the time step, the drift spreads by gyro_drift over one
    // second, whatever the substep's length.
    gyro_bias_ += Eigen::Vector3d(gauss(imu_rng_, settings_.noise.gyro_drift),
                                  gauss(imu_rng_, settings_.noise.gyro_drift),
                                  gauss(imu_rng_, settings_.noise.gyro_drift)) *
                  std::sqrt(substep_s);
}

// Returns the force in world axes but adds the torque in body axes, as the rotation below needs
// it.
Eigen::Vector3d Plant::contact_force_locked(Eigen::Vector3d &torque, bool &contact) const
{
    const Eigen::Matrix3d r = q_.toRotationMatrix();
    Eigen::Vector3d force = Eigen::Vector3d::Zero();
    contact = false;
    for (const Eigen::Vector3d &arm : contact_points()) {
        Eigen::Vector3d foot = p_ + r * arm;
        // With z down, a foot at z = -0.70 over a table 0.72 m high is 0.02 m deep.
        double depth = foot.z() + floor_.height_at(foot.x(), foot.y());
        if (depth <= 0)
            continue;
        contact = true;
        Eigen::Vector3d foot_v = v_ + r * w_.cross(arm);
        // Damping adds to the push on the way in and takes from it on the way out; the limit at 0
        // keeps the floor from pulling the body down.
        double normal =
            std::max(0.0, settings_.floor_stiffness * depth + settings_.floor_damping * foot_v.z());
        Eigen::Vector3d f(0, 0, -normal);
        // Friction: viscous while slow, bounded by the Coulomb limit.
        Eigen::Vector2d slide(foot_v.x(), foot_v.y());
        double speed = slide.norm();
        // A foot that does not slide has no direction to brake in, and dividing by its speed would
        // fail.
        if (speed > 1e-9) {
            // At 0.1 m/s the viscous part is 0.5 N, which applies unless the Coulomb limit is
            // lower.
            double grip = std::min(settings_.floor_friction * normal, 5.0 * speed);
            f.x() -= grip * slide.x() / speed;
            f.y() -= grip * slide.y() / speed;
        }
        force += f;
        torque += arm.cross(r.transpose() * f);
    }
    return force;
}

void Plant::integrate_locked(double h)
{
    const PlantSettings &s = settings_;
    const Eigen::Matrix3d r = q_.toRotationMatrix();
    const Eigen::Vector3d inertia(s.inertia[0], s.inertia[1], s.inertia[2]);

    // Motors and rotors: thrust along -z body, reaction torques about z.
    Eigen::Vector3d thrust_body = Eigen::Vector3d::Zero();
    Eigen::Vector3d torque = Eigen::Vector3d::Zero();
    Eigen::Vector3d rotor_momentum = Eigen::Vector3d::Zero();
    double thrust_total = 0;
    for (int m = 0; m < rotor_count; m++) {
        Rotor &rotor = rotors_[m];
        const MotorSettings &k = rotor.motor;
        double volts = rotor.cut ? 0 : battery_V_ * rotor.drive;
        double w = rotor.rpm;
        // The speed settles where B·w + C·w² equals the volts. A cut motor gets 0 V and is slowed
        // by the same two terms.
        double accel = (volts - k.B * w - k.C * w * w) / k.A; // RPM/s
        rotor.rpm = std::max(0.0, w + accel * h);
        double thrust = k.a * rotor.rpm * rotor.rpm;
        thrust_total += thrust;
        const RotorPlace &place = board_rotors[m];
        Eigen::Vector3d arm(place.x_m, place.y_m, place.z_m);
        Eigen::Vector3d f(0, 0, -thrust);
        thrust_body += f;
        torque += arm.cross(f);
        // A rotor with spin +1 turns the body the other way, hence the minus. The second part is
        // the reaction to the rotor's own change of speed, so a quick change of drive yaws the
        // body before the drag torque has built up.
        torque.z() -=
            place.spin * (k.b * rotor.rpm * rotor.rpm + k.rotor_inertia * accel * rpm_to_rad_s);
        rotor_momentum.z() += place.spin * k.rotor_inertia * rotor.rpm * rpm_to_rad_s;
    }

    // Battery: sags with the current, falls with the charge drawn.
    battery_A_ = idle_current_A + s.motor.amps_per_newton * thrust_total;
    // Ampere-hours become ampere-seconds: 7.2 A for one second takes 0.002 of a 1 Ah battery.
    charge_ = std::max(0.0, charge_ - battery_A_ * h / (s.battery_capacity_Ah * 3600));
    // The motors above used the voltage of the integration before, as the current is known only
    // after the thrust.
    battery_V_ = s.battery_empty_V + charge_ * (s.battery_full_V - s.battery_empty_V) -
                 s.battery_resistance * battery_A_;

    Eigen::Vector3d contact_torque = Eigen::Vector3d::Zero();
    // Saved first, because the call below overwrites contact_.
    const bool touching = contact_;
    Eigen::Vector3d contact = contact_force_locked(contact_torque, contact_);
    // Counts the change from no contact to contact, so feet that land one after another make one
    // impact. The speed is taken before the floor's force has slowed the body.
    if (contact_ && !touching) {
        impacts_++;
        impact_m_s_ = v_.z(); // the world's z is down
    }
    // Drag acts on the speed relative to the air, so wind pushes even a body at rest.
    Eigen::Vector3d drag = -s.drag * (v_ - wind_);
    Eigen::Vector3d force = r * thrust_body + drag + contact; // world, without gravity
    specific_force_world_ = force / s.mass;
    // Rotors and battery have already moved on by now; a held body just keeps its place and feels
    // gravity as if it stood on a floor.
    if (held_) {
        specific_force_world_ = {0, 0, -s.gravity};
        return;
    }

    // Translation (semi-implicit Euler).
    v_ += (specific_force_world_ + Eigen::Vector3d(0, 0, s.gravity)) * h;
    // Uses the speed just updated; with the old one, a stiff spring such as the floor's tends to
    // gain energy.
    p_ += v_ * h;

    // Rotation: J·dω/dt = τ − ω × (Jω + h_rotors).
    torque += contact_torque - angular_drag * w_;
    // The rotors' momentum makes a turning body precess; at equal speeds the two spin directions
    // cancel out.
    Eigen::Vector3d momentum = inertia.cwiseProduct(w_) + rotor_momentum;
    Eigen::Vector3d dw = (torque - w_.cross(momentum)).cwiseQuotient(inertia);
    w_ += dw * h;
    Eigen::Quaterniond turn;
    double angle = w_.norm() * h;
    // Without any rotation there is no axis to turn about.
    if (angle > 1e-15)
        turn = Eigen::AngleAxisd(angle, w_.normalized());
    else
        turn = Eigen::Quaterniond::Identity();
    // The rates are in body axes, so the turn multiplies on the right. Normalising stops rounding
    // errors from growing.
    q_ = (q_ * turn).normalized();
    keep_above_floor_locked();
}

// The floor cannot be passed: a point deeper than the spring allows lifts the body.
void Plant::keep_above_floor_locked()
{
    const Eigen::Matrix3d r = q_.toRotationMatrix();
    double deepest = 0;
    for (const Eigen::Vector3d &arm : contact_points()) {
        Eigen::Vector3d foot = p_ + r * arm;
        deepest = std::max(deepest, foot.z() + floor_.height_at(foot.x(), foot.y()));
    }
    if (deepest <= max_penetration_m)
        return;
    // Found 0.013 m deep, the body is lifted by 0.003 m to the limit of 0.01. Downward speed is
    // then removed and upward speed kept.
    p_.z() -= deepest - max_penetration_m;
    v_.z() = std::min(v_.z(), 0.0);
}

ImuSample Plant::imu_locked() const
{
    const NoiseSettings &n = settings_.noise;
    const Eigen::Matrix3d rt = q_.toRotationMatrix().transpose();
    ImuSample sample;
    // Rounded rather than cut off, so a time stored just under 3000 us does not become 2999.
    sample.time_us = static_cast<int64_t>(std::llround(time_s_ * 1e6));
    // Level and at rest, this reads -g along z plus the bias: an accelerometer feels the floor's
    // push, not gravity.
    sample.specific_force = rt * specific_force_world_ + acc_bias_;
    sample.rates = w_ + gyro_bias_;
    for (int i = 0; i < 3; i++) {
        sample.specific_force[i] += gauss(imu_rng_, n.acc_noise);
        sample.rates[i] += gauss(imu_rng_, n.gyro_noise);
    }
    sample.temperature_C = true_air_locked().temperature_K - 273.15 + 10; // the board runs warm
    return sample;
}

ImuSample Plant::imu() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Every noisy reading draws from the generator, so extra calls change the noise and drift of
    // later samples.
    return imu_locked();
}

Air Plant::true_air_locked() const
{
    // With z down, a body at z = -2 over a floor at 100 m is at 102 m.
    return standard_atmosphere(settings_.floor_altitude_m - p_.z(), settings_.sea_level_pressure_Pa,
                               settings_.sea_level_temperature_K);
}

Air Plant::air() const
{
    std::lock_guard<std::mutex> guard(lock_);
    Air air = true_air_locked();
    air.pressure_Pa += gauss(baro_rng_, settings_.noise.pressure_noise);
    return air;
}

// The first echo comes from the nearest floor within the cone: straight down while the cone
// holds the vertical, or a table's edge nearer along a ray at its rim.
double Plant::echo_range_m(double max_range_m, double cone_rad) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const Eigen::Matrix3d r = q_.toRotationMatrix();
    const Eigen::Vector3d down = r.col(2);
    // down.z() is the cosine of the tilt. Tilted further than the cone's half angle, the sensor
    // gets no echo and the answer is -1.
    if (down.z() < std::cos(cone_rad))
        return -1;
    constexpr int rim_rays = 8;
    std::array<Eigen::Vector3d, rim_rays + 1> rays;
    // The first ray is the world's vertical, not the body's axis; the eight others lie 45 degrees
    // apart on the cone's rim.
    rays[0] = Eigen::Vector3d::UnitZ();
    for (int i = 0; i < rim_rays; i++) {
        const double around = 2 * M_PI * i / rim_rays;
        rays[size_t(i) + 1] =
            std::cos(cone_rad) * down +
            std::sin(cone_rad) * (std::cos(around) * r.col(0) + std::sin(around) * r.col(1));
    }
    // March along each ray until it meets the floor.
    constexpr double ds = 0.002;
    // Stays -1 until a ray meets the floor. Later rays are followed just up to the nearest hit so
    // far, so a hit there can only be nearer. The steps of 2 mm set the resolution.
    double nearest = -1;
    for (const Eigen::Vector3d &ray : rays)
        for (double d = 0; d <= max_range_m && (nearest < 0 || d < nearest); d += ds) {
            Eigen::Vector3d at = p_ + d * ray;
            if (at.z() + floor_.height_at(at.x(), at.y()) >= 0) {
                nearest = d;
                break;
            }
        }
    // Noise is added to a real echo alone, so that -1 stays exact for the caller.
    return nearest < 0 ? -1 : nearest + gauss(range_rng_, settings_.noise.range_noise);
}

double Plant::battery_reading_V() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return battery_V_ + gauss(battery_rng_, settings_.noise.battery_noise);
}

Truth Plant::truth() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Copied under one lock, so all fields belong to the same moment, and without noise or bias.
    Truth t;
    t.time_s = time_s_;
    t.position = p_;
    t.velocity = v_;
    t.attitude = q_;
    t.rates = w_;
    for (int m = 0; m < rotor_count; m++)
        t.rotor_rpm[m] = rotors_[m].rpm;
    t.battery_V = battery_V_;
    t.battery_A = battery_A_;
    t.battery_charge = charge_;
    t.contact = contact_;
    t.impacts = impacts_;
    t.impact_m_s = impact_m_s_;
    // The surface under the body is at z = -height: a table shortens the height above it.
    t.height_m = -floor_.height_at(p_.x(), p_.y()) - p_.z();
    return t;
}

} // namespace sim
