/*
 * Tracks the attitude quaternion and the gyro bias by integrating the gyro rates and pulling the
 * result towards the gravity direction seen by the accelerometer. compute() does one such step,
 * and updateEulerAndRotation() derives the angles and the rotation from its quaternion. The other
 * methods set the starting point: attitude from gravity, gyro bias while still, and an
 * accelerometer bias measured by flat trim and kept in a calibration file. They share their state
 * through the output records, so each starts from what the one before has written.
 */
#include "angles_estimator.h"

#include "math_utils.h"
#include "nimbral_log.h"
#include "ozl/ozl_board.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>

namespace Nimbral
{

namespace
{

// The fusion runs on the nominal step, whatever the measured period.
constexpr float stepSeconds = 0.005f;
// 1 / 9.81 in single precision: accelerations in g.
constexpr float perG = 0.1019368f;
constexpr float gravity = 9.81f;

} // namespace

AnglesEstimatorRecords::Input AnglesEstimatorRecords::initInput(DataManager &store,
                                                                const Node &node)
{
    Input in;
    in.estimator_accs_filt_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.estimator_gyros_bias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_bias_rad_s");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.estimator_r_body_to_local =
        bindInput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    in.estimator_gyros_filt_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_rad_s");
    in.estimator_immobile_detected = bindInput<bool>(store, node, "estimator_immobile_detected");
    return in;
}

AnglesEstimatorRecords::Output AnglesEstimatorRecords::initOutput(DataManager &store,
                                                                  const Node &node)
{
    Output out;
    out.estimator_gyros_bias_rad_s =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_gyros_bias_rad_s");
    out.estimator_fused_euler_angles_rad =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    out.estimator_attitude_quaternion =
        bindOutput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    out.estimator_accs_bias_m_s2 =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    out.estimator_r_body_to_local =
        bindOutput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    return out;
}

AnglesEstimatorRecords::Config AnglesEstimatorRecords::initConfig(DataManager &store,
                                                                  const Node &node)
{
    Config cfg;
    cfg.imu_fusion_bias_gain = bindConfig<float>(store, node, "imu_fusion_bias_gain");
    cfg.filter_gyros_bias_b_coef =
        bindConfig<Eigen::VectorXf>(store, node, "filter_gyros_bias_b_coef");
    cfg.filter_gyros_bias_a_coef =
        bindConfig<Eigen::VectorXf>(store, node, "filter_gyros_bias_a_coef");
    cfg.imu_fusion_acc_gain = bindConfig<float>(store, node, "imu_fusion_acc_gain");
    cfg.threshold_gyro_filter_for_flip =
        bindConfig<float>(store, node, "threshold_gyro_filter_for_flip");
    cfg.maxAccDiffForFusion = bindConfig<float>(store, node, "maxAccDiffForFusion");
    cfg.pathToAccBiasFile = bindConfig<std::string>(store, node, "pathToAccBiasFile");
    cfg.accHorizontalityTest = bindConfig<float>(store, node, "accHorizontalityTest");
    cfg.maxAccBias = bindConfig<float>(store, node, "maxAccBias");
    return cfg;
}

AnglesEstimator::AnglesEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node), calibrationPath(*config.pathToAccBiasFile)
{
    openCalibration();
    for (DigitalFilter &filter : gyroBiasFilter)
        filter.init(*config.filter_gyros_bias_b_coef, *config.filter_gyros_bias_a_coef);
}

// Mode rb+ leaves existing data in place. Mode wb+, which truncates, is tried only when the file
// does not exist, so a permission error cannot wipe a record. After a failure calibrationFile
// stays unset, which the read and write methods test.
void AnglesEstimator::openCalibration()
{
    const std::string path = ozl::board_path(calibrationPath);
    FILE *file = fopen(path.c_str(), "rb+");
    if (file == nullptr && errno == ENOENT)
        file = fopen(path.c_str(), "wb+");
    if (file == nullptr) {
        NIMBRAL_LOG(LOG_ERR, "Could not open calibration file %s : %s", calibrationPath.c_str(),
                    strerror(errno));
        return;
    }
    calibrationFile.reset(file);
    // Without this flag a program started by exec would inherit the descriptor. A failure is only
    // logged and the file is still used.
    if (fcntl(fileno(file), F_SETFD, FD_CLOEXEC) != 0)
        NIMBRAL_LOG(LOG_WARNING, "Could not set FD_CLOEXEC flag on %s", calibrationPath.c_str());
}

// Writes only the quaternion and the gyro bias; the Euler angles and the rotation keep their old
// values until updateEulerAndRotation() runs.
void AnglesEstimator::compute()
{
    Eigen::Quaternionf &q = attitude;
    // Starts from the published quaternion and not from the member's last value, so an attitude
    // written there in between is picked up.
    q = *output.estimator_attitude_quaternion;
    Eigen::Vector3f bias = *output.estimator_gyros_bias_rad_s;
    const Eigen::Vector3f &rate = *input.estimator_gyros_filt_rad_s;

    const Eigen::Vector3f a =
        (*input.estimator_accs_filt_m_s2 - *input.estimator_accs_bias_m_s2) * perG;
    // At rest the norm is 1 at any attitude. A limit of 0.1 accepts readings between about 8.83
    // and 10.79 m/s^2; outside it the vehicle's own acceleration hides gravity, error stays zero
    // and the step only integrates the gyros.
    const float n = a.norm();
    Eigen::Vector3f error = Eigen::Vector3f::Zero();
    // A zero measure has no direction to correct towards, whatever the limit.
    if (std::fabs(n - 1.0f) < *config.maxAccDiffForFusion && n > 0.0f) {
        // expected is what a still accelerometer would read at the current attitude, in g: (0, 0,
        // -1) for the identity quaternion. The formula holds only for a unit quaternion.
        const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
        const Eigen::Vector3f expected(2.0f * (w * y - x * z), -2.0f * (w * x + y * z),
                                       2.0f * (x * x + y * y) - 1.0f);
        // The cross product gives the axis to turn about, with a length that grows with the
        // misalignment. At level attitude, a = (0.1, 0, -1) gives (0, 0.1, 0) / 1.005.
        error = a.cross(expected) / n;
    }
    // Fast yaw (flips) would teach the bias the rate itself.
    if (std::fabs(rate.z()) < *config.threshold_gyro_filter_for_flip)
        bias -= *config.imu_fusion_bias_gain * error / stepSeconds;

    // The bias enters with a minus sign, so lowering it above and adding the gain term here turn
    // the attitude the same way, as the integral and proportional parts of one correction.
    const Eigen::Vector3f omega = rate - bias + *config.imu_fusion_acc_gain * error;
    // A quaternion increment needs the half angle: 1 rad/s about x gives h.x = 0.0025, hence dx of
    // about 0.0025 and dw of about 0.999997.
    const Eigen::Vector3f h = omega * 0.5f * stepSeconds;
    const float theta = h.norm();
    float dx = 0.0f, dy = 0.0f, dz = 0.0f, dw = 1.0f;
    // At zero rate sin(theta) / theta would be 0 / 0, so the increment stays the identity.
    if (!Utils::isZero(theta)) {
        const float s = std::sin(theta) / theta;
        dx = s * h.x();
        dy = s * h.y();
        dz = s * h.z();
        dw = std::cos(theta);
    }
    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    // The increment multiplies from the right because the rates are measured in the body frame.
    float nw = w * dw - x * dx - y * dy - z * dz;
    float nx = w * dx + x * dw + y * dz - z * dy;
    float ny = w * dy + y * dw + z * dx - x * dz;
    float nz = w * dz + z * dw + x * dy - y * dx;
    // Normalising at each step keeps rounding from building up in the unit quaternion that the
    // gravity formula needs.
    const float norm = std::sqrt(nx * nx + ny * ny + nz * nz + nw * nw);
    q.x() = nx / norm;
    q.y() = ny / norm;
    q.z() = nz / norm;
    q.w() = nw / norm;

    *output.estimator_attitude_quaternion = q;
    *output.estimator_gyros_bias_rad_s = bias;
}

// The rotation is built from roll and pitch only, so the yaw angle does not enter it.
void AnglesEstimator::updateEulerAndRotation()
{
    const Eigen::Vector3f euler = Utils::eulerFromQuaternion(*output.estimator_attitude_quaternion);
    *output.estimator_fused_euler_angles_rad = euler;
    *output.estimator_r_body_to_local = Utils::rotationMatrixFromTilt(euler.x(), euler.y());
}

// Gravity says nothing about heading, so the quaternion starts with yaw 0. The accelerometer bias
// has to be in place before the call, since it is subtracted here.
void AnglesEstimator::initAttitudeFromAccelerometer()
{
    const Eigen::Vector3f f = *input.estimator_accs_filt_m_s2 - *output.estimator_accs_bias_m_s2;
    const Eigen::Vector3f euler = Utils::eulerFromGravity(f);
    attitude = Utils::quaternionFromEuler(Eigen::Vector3f(euler.x(), euler.y(), 0.0f));
    *output.estimator_fused_euler_angles_rad = euler;
    *output.estimator_attitude_quaternion = attitude;
    *output.estimator_r_body_to_local = Utils::rotationMatrixFromTilt(euler.x(), euler.y());
}

// Takes the present rate as pure bias, which holds only while the vehicle is still; flatTrim()
// tests that before calling.
void AnglesEstimator::resetGyroBiasFilters()
{
    const Eigen::Vector3f &rate = *input.estimator_gyros_filt_rad_s;
    for (int axis = 0; axis < 3; ++axis)
        gyroBiasFilter[axis].reset(rate[axis]);
    *output.estimator_gyros_bias_rad_s = rate;
}

void AnglesEstimator::updateGyroBias()
{
    Eigen::Vector3f &bias = *output.estimator_gyros_bias_rad_s;
    if (*input.estimator_immobile_detected) {
        const Eigen::Vector3f &rate = *input.estimator_gyros_filt_rad_s;
        for (int axis = 0; axis < 3; ++axis)
            bias[axis] = gyroBiasFilter[axis].step(rate[axis]);
    } else {
        // The next still period then starts from the bias, without a transient.
        for (int axis = 0; axis < 3; ++axis)
            gyroBiasFilter[axis].reset(bias[axis]);
    }
}

void AnglesEstimator::readCalibration()
{
    float stored[3];
    Eigen::Vector3f &bias = *output.estimator_accs_bias_m_s2;
    // Starting from the present bias keeps whatever a short read leaves out: with 4-byte floats
    // and 8 bytes read, x and y come from the file and z stays. An empty or unopened file changes
    // nothing.
    std::memcpy(stored, bias.data(), calibrationSize);
    size_t got = 0;
    if (calibrationFile) {
        // Reads and writes share one position, and C asks for a repositioning when an update
        // stream changes between them; rewind() serves both.
        rewind(calibrationFile.get());
        got = fread(stored, 1, calibrationSize, calibrationFile.get());
    }
    // A corrupt record would poison every later attitude.
    if (!std::isfinite(stored[0]) || !std::isfinite(stored[1]) || !std::isfinite(stored[2])) {
        NIMBRAL_LOG(LOG_WARNING, "Calibration data in %s is not finite, bias kept",
                    calibrationPath.c_str());
        return;
    }
    std::memcpy(bias.data(), stored, calibrationSize);
    if (got != calibrationSize) {
        NIMBRAL_LOG(LOG_WARNING, "Could not read calibration data from %s",
                    calibrationPath.c_str());
        return;
    }
    NIMBRAL_LOG(LOG_INFO, "Read calibration data from %s", calibrationPath.c_str());
    NIMBRAL_LOG(LOG_INFO, "Acc bias x = %f --- Acc bias y = %f --- Acc bias z = %f ", bias.x(),
                bias.y(), bias.z());
}

// A still and level accelerometer should read (0, 0, -9.81), and the rest is bias: a reading of
// (0.05, -0.02, -9.75) gives (0.05, -0.02, 0.06).
void AnglesEstimator::computeAccBias()
{
    const Eigen::Vector3f &f = *input.estimator_accs_filt_m_s2;
    *output.estimator_accs_bias_m_s2 = Eigen::Vector3f(f.x(), f.y(), f.z() + gravity);
}

void AnglesEstimator::flatTrim()
{
    const Eigen::Vector3f &f = *input.estimator_accs_filt_m_s2;
    const bool immobile = *input.estimator_immobile_detected;
    const float limit = *config.accHorizontalityTest;
    // Written as the negation of the wanted state so that a NaN reading is rejected too. The sign
    // test on z refuses a vehicle lying on its back.
    if (!(immobile && std::fabs(f.x()) < limit && std::fabs(f.y()) < limit && f.z() < 0.0f)) {
        NIMBRAL_LOG(LOG_WARNING,
                    "[From Estimator FSM] Flat trim rejected: immobility: %d , acc : %f; %f; %f ",
                    immobile ? 1 : 0, f.x(), f.y(), f.z());
        return;
    }
    // The bias comes first because the attitude subtracts it, which leaves (0, 0, -9.81) and so a
    // level start. If the write fails, the new bias still stays in use.
    computeAccBias();
    initAttitudeFromAccelerometer();
    resetGyroBiasFilters();
    writeCalibration();
}

// The record is the raw floats in the machine's own layout, written over the start of the file
// each time, so it does not grow.
void AnglesEstimator::writeCalibration()
{
    const Eigen::Vector3f &bias = *output.estimator_accs_bias_m_s2;
    size_t written = 0;
    if (calibrationFile) {
        FILE *file = calibrationFile.get();
        rewind(file);
        written = fwrite(bias.data(), 1, calibrationSize, file);
        // Buffered bytes that never reach the file are not written.
        if (fflush(file) != 0)
            written = 0;
    }
    if (written == calibrationSize) {
        NIMBRAL_LOG(LOG_INFO, "Wrote calibration data to %s", calibrationPath.c_str());
        NIMBRAL_LOG(LOG_INFO, "Acc bias x = %f --- Acc bias y = %f --- Acc bias z = %f ", bias.x(),
                    bias.y(), bias.z());
    } else {
        NIMBRAL_LOG(LOG_WARNING, "Could not write calibration data to %s", calibrationPath.c_str());
    }
    NIMBRAL_LOG(LOG_INFO, "********************Flat Trim *********************");
}

// A bias beyond the limit on x or y is dropped on both axes, not clamped, and z is left alone.
// With a limit of 0.5, (0.6, 0.1, 0.3) becomes (0, 0, 0.3).
void AnglesEstimator::limitAccBias()
{
    Eigen::Vector3f &bias = *output.estimator_accs_bias_m_s2;
    const float limit = *config.maxAccBias;
    if (std::fabs(bias.x()) > limit || std::fabs(bias.y()) > limit) {
        bias.x() = 0.0f;
        bias.y() = 0.0f;
    }
}

} // namespace Nimbral
