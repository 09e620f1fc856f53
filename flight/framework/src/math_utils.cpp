#include "math_utils.h"

#include "nimbral_log.h"

#include "floatmath/float_compare.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <numbers>

namespace Nimbral::Utils
{

// The comparisons of these helpers, which every block calls, are floatmath's: on the board they
// are integer operations instead of soft-float calls, with the same answers.

bool isZero(float x)
{
    return float_less(std::fabs(x), FLT_EPSILON);
}

void saturateNorm(float limit, float &x, float &y)
{
    const float norm = std::sqrt(x * x + y * y);
    if (float_greater(norm, limit)) {
        const float scale = limit / norm;
        x *= scale;
        y *= scale;
    }
}

void saturateEllipse(const Eigen::Vector2f &semiAxes, Eigen::Vector2f &v)
{
    const float px = v.x() / semiAxes.x();
    const float py = v.y() / semiAxes.y();
    const float n = std::sqrt(px * px + py * py);
    if (float_greater(n, 1.0f)) {
        v.x() = px * semiAxes.x() / n;
        v.y() = py * semiAxes.y() / n;
    }
}

float saturateSymmetric(float x, float limit)
{
    const float bound = std::fabs(limit);
    if (float_less(x, -bound))
        return -bound;
    if (float_greater(x, bound))
        return bound;
    return x;
}

float saturate(float x, float min, float max)
{
    if (float_less(x, min))
        return min;
    if (float_greater(x, max))
        return max;
    return x;
}

float sign(float x)
{
    return float_greater(x, 0.0f) ? 1.0f : -1.0f;
}

Eigen::Vector3f eulerFromGravity(const Eigen::Vector3f &acceleration)
{
    const float ax = acceleration.x();
    const float ay = acceleration.y();
    const float az = acceleration.z();
    return {std::atan2(-ay, -az), std::atan2(ax, std::sqrt(ay * ay + az * az)), 0.0f};
}

Eigen::Matrix3f rotationMatrixFromEuler(const Eigen::Vector3f &euler)
{
    const float sr = std::sin(euler.x()), cr = std::cos(euler.x());
    const float sp = std::sin(euler.y()), cp = std::cos(euler.y());
    const float sy = std::sin(euler.z()), cy = std::cos(euler.z());
    Eigen::Matrix3f r;
    r << cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sr * sy, //
        sy * cp, sr * sp * sy + cy * cr, cr * sp * sy - cy * sr,  //
        -sp, cp * sr, cp * cr;
    return r;
}

Eigen::Matrix3f rotationMatrixFromTilt(float roll, float pitch)
{
    return rotationMatrixFromEuler(Eigen::Vector3f(roll, pitch, 0.0f));
}

Eigen::Quaternionf quaternionFromEuler(const Eigen::Vector3f &euler)
{
    const float sr = std::sin(euler.x() / 2), cr = std::cos(euler.x() / 2);
    const float sp = std::sin(euler.y() / 2), cp = std::cos(euler.y() / 2);
    const float sy = std::sin(euler.z() / 2), cy = std::cos(euler.z() / 2);
    const float x = sr * cp * cy - cr * sp * sy;
    const float y = cr * sp * cy + sr * cp * sy;
    const float z = cr * cp * sy - sr * sp * cy;
    const float w = cr * cp * cy + sr * sp * sy;
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    return {w / n, x / n, y / n, z / n};
}

namespace
{

float rollOf(const Eigen::Quaternionf &q)
{
    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    return std::atan2(2.0f * y * z + 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y);
}

float pitchOf(const Eigen::Quaternionf &q)
{
    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    // Near +-90 degrees of pitch (flips) rounding pushes the sine past 1, and asin would give NaN.
    return std::asin(std::clamp(2.0f * (w * y - x * z), -1.0f, 1.0f));
}

// The roll and pitch of the last quaternions converted on this thread, by their bits: a step
// converts the attitude estimate and the attitude reference in more than one block, and each
// conversion is an arc tangent and an arc sine. The zero entries hold what the zero quaternion
// gives, (+0, +0). Only programs link this, so the thread's block is reached directly.
struct RecentRollPitch {
    struct Entry {
        uint32_t x, y, z, w;
        float roll, pitch;
    } entries[4];
    unsigned next;
};
[[gnu::tls_model("initial-exec")]] thread_local RecentRollPitch recentRollPitch;

} // namespace

Eigen::Vector2f rollPitchFromQuaternion(const Eigen::Quaternionf &q)
{
    const uint32_t x = std::bit_cast<uint32_t>(q.x()), y = std::bit_cast<uint32_t>(q.y()),
                   z = std::bit_cast<uint32_t>(q.z()), w = std::bit_cast<uint32_t>(q.w());
    RecentRollPitch &recent = recentRollPitch;
    for (const RecentRollPitch::Entry &e : recent.entries) {
        if (e.x == x && e.y == y && e.z == z && e.w == w)
            return {e.roll, e.pitch};
    }
    RecentRollPitch::Entry &e = recent.entries[recent.next];
    recent.next = (recent.next + 1) % std::size(recent.entries);
    e = {x, y, z, w, rollOf(q), pitchOf(q)};
    return {e.roll, e.pitch};
}

Eigen::Vector3f eulerFromQuaternion(const Eigen::Quaternionf &q)
{
    const Eigen::Vector2f rollPitch = rollPitchFromQuaternion(q);
    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    return {rollPitch.x(), rollPitch.y(),
            std::atan2(2.0f * x * y + 2.0f * w * z, 1.0f - 2.0f * y * y - 2.0f * z * z)};
}

Eigen::Quaternionf quaternionFromAxisAngle(float angle, const Eigen::Vector3f &axis)
{
    const float n = axis.norm();
    if (isZero(n))
        return Eigen::Quaternionf::Identity();
    const Eigen::Vector3f v = axis / n * std::sin(angle / 2);
    return {std::cos(angle / 2), v.x(), v.y(), v.z()};
}

void quaternionToAxisAngle(const Eigen::Quaternionf &q, float &angle, Eigen::Vector3f &axis)
{
    const float n = q.vec().norm();
    angle = wrapValue(2.0f * std::atan2(n, q.w()), std::numbers::pi_v<float>);
    if (isZero(n))
        axis.setZero();
    else
        axis = q.vec() / n;
}

Eigen::Quaternionf rotateQuaternionYaw(const Eigen::Quaternionf &q, float yaw)
{
    const Eigen::Quaternionf r(std::cos(yaw / 2), 0.0f, 0.0f, std::sin(yaw / 2));
    return r * q;
}

Eigen::Quaternionf quaternionFromTiltYaw(const Eigen::Vector3f &tiltYaw)
{
    const Eigen::Vector3f tilt(tiltYaw.x(), tiltYaw.y(), 0.0f);
    const float tiltAngle = std::sqrt(tilt.x() * tilt.x() + tilt.y() * tilt.y());
    return rotateQuaternionYaw(quaternionFromAxisAngle(tiltAngle, tilt), tiltYaw.z());
}

Eigen::Vector3f tiltYawFromQuaternion(const Eigen::Quaternionf &q)
{
    Eigen::Quaternionf yawPart(q.w(), 0.0f, 0.0f, q.z());
    const float n = yawPart.norm();
    if (isZero(n))
        yawPart = Eigen::Quaternionf::Identity();
    else
        yawPart.coeffs() /= n;

    float yawAngle;
    Eigen::Vector3f yawAxis;
    quaternionToAxisAngle(yawPart, yawAngle, yawAxis);

    float tiltAngle;
    Eigen::Vector3f tiltAxis;
    quaternionToAxisAngle(yawPart.conjugate() * q, tiltAngle, tiltAxis);
    return {tiltAngle * tiltAxis.x(), tiltAngle * tiltAxis.y(), yawAngle * yawAxis.z()};
}

float interpolateExponential(float curvature, float x, const Eigen::Array2f &xRange,
                             const Eigen::Array2f &yRange)
{
    const float t = saturate((x - xRange(0)) / (xRange(1) - xRange(0)), 0.0f, 1.0f);
    if (isZero(curvature))
        return (1.0f - t) * yRange(0) + t * yRange(1);
    const double y0 = yRange(0);
    const double y1 = yRange(1);
    const float k = -curvature;
    const double ek = std::exp(static_cast<double>(k));
    const double etk = std::exp(static_cast<double>(t * k));
    const float denominator = static_cast<float>(ek - 1.0);
    return static_cast<float>((y1 * (etk - 1.0) + y0 * (ek - etk)) / denominator);
}

float wrapValue(float x, float w)
{
    if (float_less(w, 0.0f))
        NIMBRAL_LOG(LOG_ERR, "Unsuccesful value wrapping: wrapping value is negative");
    const float p = 2.0f * w;
    // Single precision gives the same bits as double would: a remainder is exact in either, and
    // a difference of two floats rounded to double then to float is the float difference. A
    // value already below the period is its own remainder.
    const auto remainder = [p](float v) {
        return float_greater_equal(v, 0.0f) && float_less(v, p) ? v : std::fmod(v, p);
    };
    float b;
    if (float_greater_equal(x, 0.0f))
        b = remainder(x);
    else
        b = (p - 1.0f) - remainder(-x - 1.0f);
    if (float_greater(-w, b))
        return b + p;
    if (float_less_equal(b, w))
        return b;
    return b - p;
}

} // namespace Nimbral::Utils
