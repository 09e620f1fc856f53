#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

// Numeric helpers of the flight engine, in single precision. Euler angles are (roll, pitch, yaw)
// applied as R = Rz(yaw) Ry(pitch) Rx(roll); the tilt-and-yaw form is (tilt x, tilt y, yaw), a
// horizontal rotation vector followed by a rotation about z.
namespace Nimbral::Utils
{

// |x| below the float epsilon.
bool isZero(float x);
// Scales (x, y) back onto the circle of radius limit when it lies outside.
void saturateNorm(float limit, float &x, float &y);
// Brings v back onto the ellipse of the given semi-axes, along its own direction.
void saturateEllipse(const Eigen::Vector2f &semiAxes, Eigen::Vector2f &v);
// x clamped to [-|limit|, |limit|].
float saturateSymmetric(float x, float limit);
float saturate(float x, float min, float max);
// 1 when x > 0, else -1 (also for 0 and NaN).
float sign(float x);

// (roll, pitch, 0) of a specific force measured in body axes, z down.
Eigen::Vector3f eulerFromGravity(const Eigen::Vector3f &acceleration);
Eigen::Matrix3f rotationMatrixFromEuler(const Eigen::Vector3f &euler);
Eigen::Matrix3f rotationMatrixFromTilt(float roll, float pitch);
Eigen::Quaternionf quaternionFromEuler(const Eigen::Vector3f &euler);
Eigen::Vector3f eulerFromQuaternion(const Eigen::Quaternionf &q);
// The roll and pitch of eulerFromQuaternion, the same bits, without the yaw's arc tangent.
Eigen::Vector2f rollPitchFromQuaternion(const Eigen::Quaternionf &q);
// The identity for a zero axis.
Eigen::Quaternionf quaternionFromAxisAngle(float angle, const Eigen::Vector3f &axis);
// Angle in (-pi, pi]; axis (0, 0, 0) for the identity.
void quaternionToAxisAngle(const Eigen::Quaternionf &q, float &angle, Eigen::Vector3f &axis);
// r * q, with r the rotation by yaw about z.
Eigen::Quaternionf rotateQuaternionYaw(const Eigen::Quaternionf &q, float yaw);
Eigen::Quaternionf quaternionFromTiltYaw(const Eigen::Vector3f &tiltYaw);
Eigen::Vector3f tiltYawFromQuaternion(const Eigen::Quaternionf &q);

// From y0 at x0 to y1 at x1 along an exponential of the given curvature (a line for 0); x
// outside the range gives the nearer end.
float interpolateExponential(float curvature, float x, const Eigen::Array2f &xRange,
                             const Eigen::Array2f &yRange);
// x brought into (-w, w] with period 2w.
float wrapValue(float x, float w);

} // namespace Nimbral::Utils
