#pragma once

#include "common/matrix33.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rotations. Angles in radians, always in the order pitch theta, roll phi, yaw psi.
// R(theta, phi, psi) = Rz(psi) Ry(theta) Rx(phi) maps drone-frame vectors into the NED frame.
// C is the fixed drone-to-camera rotation.

void VIS2_SetMatrixFromEuler_Base(float theta, float phi, float psi, Matrix33f *out);
void VIS2_Rotation2_Euler_DroneToNED(Matrix33f *out, float theta, float phi, float psi);
// R(theta, phi, psi) transposed.
void VIS2_Rotation2_Euler_NEDToDrone(Matrix33f *out, float theta, float phi, float psi);
// R(theta, phi, psi) C^T.
void VIS2_Rotation2_Euler_CamToNEDFromAngles(Matrix33f *out, float theta, float phi, float psi,
                                             const Matrix33f *droneToCamera);
// R C^T.
void VIS2_Rotation2_Euler_CamToNEDFromRotDroneToNEDMatrix(Matrix33f *out,
                                                          const Matrix33f *droneToNed,
                                                          const Matrix33f *droneToCamera);
// Small-angle NED-to-drone change over one frame:
//   (1, dpsi, -dtheta; -dpsi, 1, dphi; dtheta, -dphi, 1).
void VIS2_Rotation2_Euler_Diff_NEDToDrone(Matrix33f *out, float dtheta, float dphi, float dpsi);
// The same change seen in the camera frame: C D C^T.
void VIS2_Rotation2_Euler_Diff_NEDToCam(Matrix33f *out, float dtheta, float dphi, float dpsi,
                                        const Matrix33f *droneToCamera);
// From gyro rates integrated about the first, second and third axis:
//   (1, c, b; -c, 1, a; -b, -a, 1)  (note b's sign is the reverse of dtheta's above).
void VIS2_SetMatrixFromIntegratedGyros(float a, float b, float c, Matrix33f *out);
// Older camera-frame variant of the older trackers: R(theta, phi, psi) Q with
// Q = (0, -1, 0; 1, 0, 0; 0, 0, 1), which turns the second axis onto the first.
void VIS2_SetMatrixFromEuler(float theta, float phi, float psi, Matrix33f *out);

#ifdef __cplusplus
}
#endif
