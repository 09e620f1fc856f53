/*
 * Builds rotation matrices from pitch, roll and yaw, and carries them over to the camera frame.
 * The exact ones all start from one Euler routine, while the small-angle ones are written out
 * directly. Inverses are taken by transposing, which holds because the matrices are rotations.
 */
#include "common/rotation.h"

#include <cmath>

void VIS2_SetMatrixFromEuler_Base(float theta, float phi, float psi, Matrix33f *out)
{
    // The letters t, f and p after s or c stand for theta, phi and psi. A yaw of 90 degrees alone
    // gives (0, -1, 0; 1, 0, 0; 0, 0, 1), which turns the first axis onto the second.
    float st, ct, sf, cf, sp, cp;
    sincosf(theta, &st, &ct);
    sincosf(phi, &sf, &cf);
    sincosf(psi, &sp, &cp);
    *out = Matrix33f{{cp * ct, -sp * cf + cp * st * sf, sp * sf + cp * st * cf, //
                      sp * ct, cp * cf + sp * st * sf, -cp * sf + sp * st * cf, //
                      -st, ct * sf, ct * cf}};
}

void VIS2_Rotation2_Euler_DroneToNED(Matrix33f *out, float theta, float phi, float psi)
{
    VIS2_SetMatrixFromEuler_Base(theta, phi, psi, out);
}

void VIS2_Rotation2_Euler_NEDToDrone(Matrix33f *out, float theta, float phi, float psi)
{
    VIS2_SetMatrixFromEuler_Base(theta, phi, psi, out);
    VIS2_Matrix33f_Transpose_InPlace(out);
}

void VIS2_Rotation2_Euler_CamToNEDFromAngles(Matrix33f *out, float theta, float phi, float psi,
                                             const Matrix33f *droneToCamera)
{
    Matrix33f droneToNed;
    VIS2_SetMatrixFromEuler_Base(theta, phi, psi, &droneToNed);
    VIS2_Rotation2_Euler_CamToNEDFromRotDroneToNEDMatrix(out, &droneToNed, droneToCamera);
}

void VIS2_Rotation2_Euler_CamToNEDFromRotDroneToNEDMatrix(Matrix33f *out,
                                                          const Matrix33f *droneToNed,
                                                          const Matrix33f *droneToCamera)
{
    // The transpose needs storage of its own, and out must be neither input, because the product
    // writes out while still reading droneToNed.
    Matrix33f cameraToDrone;
    VIS2_Matrix33f_Transpose(&cameraToDrone, droneToCamera);
    VIS2_Matrix33f_Multiply(out, droneToNed, &cameraToDrone);
}

// This is the transposed Euler matrix with each cosine taken as 1, each sine as its angle and
// products of angles dropped. It is therefore only nearly orthogonal: with dtheta = 0.1 alone, the
// first row has length sqrt(1.01).
void VIS2_Rotation2_Euler_Diff_NEDToDrone(Matrix33f *out, float dtheta, float dphi, float dpsi)
{
    *out = Matrix33f{{1.0f, dpsi, -dtheta, -dpsi, 1.0f, dphi, dtheta, -dphi, 1.0f}};
}

void VIS2_Rotation2_Euler_Diff_NEDToCam(Matrix33f *out, float dtheta, float dphi, float dpsi,
                                        const Matrix33f *droneToCamera)
{
    Matrix33f t, d, p;
    VIS2_Matrix33f_Transpose(&t, droneToCamera);
    VIS2_Rotation2_Euler_Diff_NEDToDrone(&d, dtheta, dphi, dpsi);
    // D C^T is formed first and then multiplied by C from the left; p keeps the intermediate
    // product apart from out.
    VIS2_Matrix33f_Multiply(&p, &d, &t);
    VIS2_Matrix33f_Multiply(out, droneToCamera, &p);
}

void VIS2_SetMatrixFromIntegratedGyros(float a, float b, float c, Matrix33f *out)
{
    *out = Matrix33f{{1.0f, c, b, -c, 1.0f, a, -b, -a, 1.0f}};
}

void VIS2_SetMatrixFromEuler(float theta, float phi, float psi, Matrix33f *out)
{
    // Columns of R Q: R's second column, R's first column negated, R's third column.
    Matrix33f r;
    VIS2_SetMatrixFromEuler_Base(theta, phi, psi, &r);
    for (int row = 0; row < 3; row++) {
        // With all angles zero, r is the identity and this yields Q itself: the first row becomes
        // (0, -1, 0).
        out->m[3 * row] = r.m[3 * row + 1];
        out->m[3 * row + 1] = -r.m[3 * row];
        out->m[3 * row + 2] = r.m[3 * row + 2];
    }
}
