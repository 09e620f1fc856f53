/*
 * Checks the rotation, matrix, vector and projection helpers against plain reference versions and
 * hand-computed values. Matrices are stored row by row and act on column vectors, so in a product
 * the right-hand factor is applied first. A tolerance of 0 asks for equal entries, while small
 * tolerances allow for float rounding. The Euler functions take pitch, roll and yaw in that order,
 * and the NED z axis points down, which decides the signs in the axis test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "common/projection.h"
#include "common/rotation.h"
#include "synthetic_frame.h"

namespace
{

constexpr float kPi = std::numbers::pi_v<float>;
// Camera x is drone y and camera y is minus drone x, with z shared: a quarter turn about the z
// axis.
const Matrix33f kGeometryDroneToCamera = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};

Matrix33f naive_product(const Matrix33f &a, const Matrix33f &b)
{
    // The matrix has to start at zero because the loops add into it.
    Matrix33f out{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                out.m[3 * r + c] += a.m[3 * r + k] * b.m[3 * k + c];
    return out;
}

Matrix33f transposed(const Matrix33f &a)
{
    Matrix33f out;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out.m[3 * c + r] = a.m[3 * r + c];
    return out;
}

void expect_near(const Matrix33f &a, const Matrix33f &b, float tolerance)
{
    // EXPECT_NEAR accepts a difference equal to the tolerance, so 0 means equality. Entry i is row
    // i / 3, column i % 3.
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "entry " << i;
}

Vect3f apply(const Matrix33f &m, Vect3f v)
{
    Vect3f out;
    VIS2_Matrix33f_MultiplyVector(&out, &m, &v);
    return out;
}

TEST(Rotation, EulerIsOrthonormalAndItsTransposeIsTheInverse)
{
    // The fixed seed makes the 50 angle triples repeatable. Pitch also goes beyond a quarter turn
    // here, and the matrix still has to be orthonormal.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-kPi, kPi);
    for (int i = 0; i < 50; i++) {
        const float theta = angle(random), phi = angle(random), psi = angle(random);
        Matrix33f r, rt, product, back, base;
        VIS2_Rotation2_Euler_DroneToNED(&r, theta, phi, psi);
        VIS2_SetMatrixFromEuler_Base(theta, phi, psi, &base);
        expect_near(r, base, 0.0f);
        VIS2_Rotation2_Euler_NEDToDrone(&back, theta, phi, psi);
        VIS2_Matrix33f_Transpose(&rt, &r);
        // The reverse rotation has to equal the transpose entry by entry, while the product with
        // it reaches the identity only within rounding.
        expect_near(back, rt, 0.0f);
        VIS2_Matrix33f_Multiply(&product, &r, &rt);
        expect_near(product, Matrix33f_IDENTITY, 2e-6f);
    }
}

TEST(Rotation, AxesAndSignConventions)
{
    Matrix33f r;
    VIS2_Rotation2_Euler_DroneToNED(&r, 0, 0, 0);
    expect_near(r, Matrix33f_IDENTITY, 0.0f);

    // Yaw turns north (x) towards east (y).
    VIS2_Rotation2_Euler_DroneToNED(&r, 0, 0, kPi / 2);
    // The cosine of the float nearest to pi / 2 is not quite 0, hence the tolerance.
    Vect3f v = apply(r, {1, 0, 0});
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, 1, 1e-6);
    EXPECT_NEAR(v.z, 0, 1e-6);

    // Pitch up lifts the nose: the drone's x axis gains a negative (upward) down component.
    const float a = 0.3f;
    VIS2_Rotation2_Euler_DroneToNED(&r, a, 0, 0);
    v = apply(r, {1, 0, 0});
    EXPECT_NEAR(v.x, std::cos(a), 1e-6);
    EXPECT_NEAR(v.z, -std::sin(a), 1e-6);

    // Roll right lowers the right side: the drone's y axis gains a positive down component.
    VIS2_Rotation2_Euler_DroneToNED(&r, 0, a, 0);
    v = apply(r, {0, 1, 0});
    EXPECT_NEAR(v.y, std::cos(a), 1e-6);
    EXPECT_NEAR(v.z, std::sin(a), 1e-6);

    // Roll first, then pitch, then yaw.
    Matrix33f rx{{1, 0, 0, 0, std::cos(0.2f), -std::sin(0.2f), 0, std::sin(0.2f), std::cos(0.2f)}};
    Matrix33f ry{{std::cos(0.1f), 0, std::sin(0.1f), 0, 1, 0, -std::sin(0.1f), 0, std::cos(0.1f)}};
    Matrix33f rz{{std::cos(0.4f), -std::sin(0.4f), 0, std::sin(0.4f), std::cos(0.4f), 0, 0, 0, 1}};
    // Pitch 0.1 belongs to ry, roll 0.2 to rx and yaw 0.4 to rz. Three different angles expose
    // swapped arguments, which equal ones would hide.
    VIS2_Rotation2_Euler_DroneToNED(&r, 0.1f, 0.2f, 0.4f);
    expect_near(r, naive_product(rz, naive_product(ry, rx)), 1e-6f);
}

TEST(Rotation, SmallAngleMatricesPlaceTheirSigns)
{
    Matrix33f d, g;
    VIS2_Rotation2_Euler_Diff_NEDToDrone(&d, 0, 0, 0);
    VIS2_SetMatrixFromIntegratedGyros(0, 0, 0, &g);
    expect_near(d, Matrix33f_IDENTITY, 0.0f);
    expect_near(g, Matrix33f_IDENTITY, 0.0f);

    // Distinct angles show which argument lands where: yaw 0.03 in m[1], minus pitch 0.01 in m[2]
    // and roll 0.02 in m[5], each with the opposite sign across the diagonal.
    VIS2_Rotation2_Euler_Diff_NEDToDrone(&d, 0.01f, 0.02f, 0.03f);
    expect_near(d, Matrix33f{{1, 0.03f, -0.01f, -0.03f, 1, 0.02f, 0.01f, -0.02f, 1}}, 0.0f);
    // Here the first argument sits in m[5] and the second in m[2], both positive, which is the
    // layout the camera-frame matrix below ends up with.
    VIS2_SetMatrixFromIntegratedGyros(0.01f, 0.02f, 0.03f, &g);
    expect_near(g, Matrix33f{{1, 0.03f, 0.02f, -0.03f, 1, 0.01f, -0.02f, -0.01f, 1}}, 0.0f);

    Matrix33f cam;
    // Changing frames wraps the drone-frame matrix between the mounting and its transpose. The
    // result's m[2] is then d.m[5] = 0.02, and its m[5] is -d.m[2] = 0.01.
    VIS2_Rotation2_Euler_Diff_NEDToCam(&cam, 0.01f, 0.02f, 0.03f, &kGeometryDroneToCamera);
    expect_near(
        cam,
        naive_product(kGeometryDroneToCamera, naive_product(d, transposed(kGeometryDroneToCamera))),
        1e-7f);
    // With the quarter turn, the drone's pitch and roll swap places in the camera frame.
    EXPECT_FLOAT_EQ(cam.m[2], 0.02f);
    EXPECT_FLOAT_EQ(cam.m[5], 0.01f);
    EXPECT_FLOAT_EQ(cam.m[1], 0.03f);
}

TEST(Rotation, CameraToNed)
{
    Matrix33f r, fromAngles, fromMatrix;
    VIS2_Rotation2_Euler_DroneToNED(&r, 0.1f, -0.2f, 1.0f);
    VIS2_Rotation2_Euler_CamToNEDFromAngles(&fromAngles, 0.1f, -0.2f, 1.0f,
                                            &kGeometryDroneToCamera);
    VIS2_Rotation2_Euler_CamToNEDFromRotDroneToNEDMatrix(&fromMatrix, &r, &kGeometryDroneToCamera);
    // The transposed mounting first takes a camera vector back to drone axes, then r takes it to
    // NED.
    expect_near(fromAngles, naive_product(r, transposed(kGeometryDroneToCamera)), 1e-7f);
    expect_near(fromMatrix, fromAngles, 0.0f);
}

TEST(Rotation, OlderCameraVariantIsEulerTimesQuarterTurn)
{
    // q equals the transpose of kGeometryDroneToCamera, so this variant gives the camera-to-NED
    // rotation for that one fixed mounting.
    const Matrix33f q{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    Matrix33f r, older;
    // The leftover value shows that the function writes this entry itself instead of relying on a
    // cleared matrix.
    older.m[5] = 99.0f;
    VIS2_Rotation2_Euler_DroneToNED(&r, 0.2f, 0.3f, -0.7f);
    VIS2_SetMatrixFromEuler(0.2f, 0.3f, -0.7f, &older);
    expect_near(older, naive_product(r, q), 1e-7f);
}

TEST(Matrix33f, ProductsTransposesAndElementWise)
{
    const Matrix33f a{{1, 2, 3, 4, 5, 6, 7, 8, 10}};
    const Matrix33f b{{-1, 0.5f, 2, 3, -2, 1, 0, 4, -3}};
    Matrix33f out;
    VIS2_Matrix33f_Multiply(&out, &a, &b);
    // These small entries and their products are exact in float, so both results must agree
    // without tolerance.
    expect_near(out, naive_product(a, b), 0.0f);
    VIS2_Matrix33f_Transpose(&out, &a);
    expect_near(out, transposed(a), 0.0f);
    VIS2_Matrix33f_Transpose_InPlace(&out);
    expect_near(out, a, 0.0f);

    Matrix33f acc = a;
    // Input and output are the same matrix in these calls, so the functions have to work in place.
    // Adding and subtracting b gives back a exactly.
    VIS2_Matrix33f_Add(&acc, &acc, &b);
    VIS2_Matrix33f_Sub(&acc, &acc, &b);
    expect_near(acc, a, 0.0f);
    VIS2_Matrix33f_MulConst(&acc, &acc, 2.0f);
    EXPECT_FLOAT_EQ(acc.m[8], 20.0f);
    VIS2_Matrix33f_Copy(&acc, &b);
    expect_near(acc, b, 0.0f);
    const float rows[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    VIS2_Matrix33f_fillFrom2DArray(&acc, rows);
    expect_near(acc, a, 0.0f);
    // This call only has to run; its output is not checked.
    VIS2_Matrix33f_print(&acc, "label");

    // By rows: 1 - 2 + 6 = 5, 4 - 5 + 12 = 11 and 7 - 8 + 20 = 19.
    const Vect3f v = apply(a, {1, -1, 2});
    EXPECT_FLOAT_EQ(v.x, 5);
    EXPECT_FLOAT_EQ(v.y, 11);
    EXPECT_FLOAT_EQ(v.z, 19);
}

TEST(Vector, Operations)
{
    const float values[3] = {1, 2, 3};
    Vect3f a, b{-2, 0.5f, 4}, out;
    VIS2_Vect3f_fillFromArray(&a, values);
    VIS2_Vect3f_Cross(&out, &a, &b);
    // The expected product is (6.5, -10, 4.5); swapping a and b would flip all three signs.
    EXPECT_FLOAT_EQ(out.x, 2 * 4 - 3 * 0.5f);
    EXPECT_FLOAT_EQ(out.y, 3 * -2 - 1 * 4);
    EXPECT_FLOAT_EQ(out.z, 1 * 0.5f - 2 * -2);
    float dot;
    VIS2_Vect3f_Dot(&dot, &a, &b);
    EXPECT_FLOAT_EQ(dot, -2 + 1 + 12);
    VIS2_Vect3f_Add(&out, &a, &b);
    // out is read and written in the same call, so the subtraction must also work in place.
    VIS2_Vect3f_Sub(&out, &out, &b);
    EXPECT_FLOAT_EQ(out.z, 3);
    VIS2_Vect3f_MulConst(&out, &a, -2);
    EXPECT_FLOAT_EQ(out.y, -4);
    const Vect3f n{3, 4, 12};
    EXPECT_FLOAT_EQ(VIS2_Vect3f_Norm(&n), 13);
    Vect2f p{1.5f, -2}, q;
    VIS2_Vect2f_MulConst(&q, &p, 256);
    EXPECT_FLOAT_EQ(q.x, 384);
    EXPECT_FLOAT_EQ(q.y, -512);
}

TEST(Vector, RoundsHalfAwayFromZero)
{
    struct Case {
        float in;
        int32_t out;
    } cases[] = {{0.49f, 0},  {-0.49f, 0}, {0.5f, 1},    {-0.5f, -1}, {2.5f, 3},
                 {-2.5f, -3}, {2.49f, 2},  {-2.51f, -3}, {0.0f, 0},   {-1e-7f, 0}};
    for (const Case &k : cases) {
        // y carries the negated input, so each case checks both signs. 2.5 must give 3 and -3,
        // where rounding half to even would give 2 and -2.
        const Vect2f in{k.in, -k.in};
        Vect2i out;
        VIS2_Vect2f_Round(&out, &in);
        EXPECT_EQ(out.x, k.out) << k.in;
        EXPECT_EQ(out.y, -k.out) << k.in;
    }
}

TEST(Projection, IdentityKeepsPointsAndRotationsMatchPinholeModel)
{
    const Vect2i centre{80, 60};
    Vect2f out;
    // Under the identity a point maps to itself whatever the focal length, first at the centre and
    // then at a corner.
    VIS2_Proj_pointi(&centre, &centre, 153.5f, &Matrix33f_IDENTITY, &out);
    EXPECT_FLOAT_EQ(out.x, 80);
    EXPECT_FLOAT_EQ(out.y, 60);
    const Vect2i corner{0, 119};
    VIS2_Proj_pointi(&corner, &centre, 153.5f, &Matrix33f_IDENTITY, &out);
    EXPECT_FLOAT_EQ(out.x, 0);
    EXPECT_FLOAT_EQ(out.y, 119);

    Matrix33f h, r;
    VIS2_Rotation2_Euler_DroneToNED(&r, 0.05f, -0.03f, 0.1f);
    h = r;
    // The reference model gets the same float entries widened to double, so a difference can only
    // come from the projection arithmetic.
    vision_testing::Rotation hd;
    for (int i = 0; i < 9; i++)
        hd[i] = h.m[i];
    const vision_testing::Camera camera{153.5, 80, 60};
    for (auto [x, y] : {std::pair{0, 0}, std::pair{159, 0}, std::pair{37, 101}}) {
        double sx, sy;
        vision_testing::project(hd, camera, x, y, sx, sy);
        const Vect2i pi{x, y};
        const Vect2f pf{float(x), float(y)};
        VIS2_Proj_pointi(&pi, &centre, 153.5f, &h, &out);
        EXPECT_NEAR(out.x, sx, 1e-3);
        EXPECT_NEAR(out.y, sy, 1e-3);
        // The integer and float variants have to meet the same reference to a thousandth of a
        // pixel.
        VIS2_Proj_pointf(&pf, &centre, 153.5f, &h, &out);
        EXPECT_NEAR(out.x, sx, 1e-3);
        EXPECT_NEAR(out.y, sy, 1e-3);
    }
}

} // namespace
