/*
 * Compares the maths helpers with independent references: hand-worked numbers, formulas written
 * out in the tests, Eigen's own rotations and dense matrix products. Random inputs come from
 * generators with fixed seeds. Results are compared within a tolerance where rounding may differ,
 * and bit for bit where two ways of computing must agree exactly. The last tests cover matrix
 * products, including the forms that write into a matrix of the caller, and the aborts on bad
 * operands.
 */
#include "math_utils.h"
#include "sparse_products.h"

#include <qlog/qlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Nimbral;
using Eigen::AngleAxisf;
using Eigen::Quaternionf;
using Eigen::Vector3f;

constexpr float pi = std::numbers::pi_v<float>;

// The oracle: Eigen's own composition of elementary rotations, R = Rz(yaw) Ry(pitch) Rx(roll).
Quaternionf eigenFromEuler(const Vector3f &e)
{
    // The rightmost factor acts first: roll, then pitch, then yaw.
    return Quaternionf(AngleAxisf(e.z(), Vector3f::UnitZ()) * AngleAxisf(e.y(), Vector3f::UnitY()) *
                       AngleAxisf(e.x(), Vector3f::UnitX()));
}

// The same rotation, whatever the sign of the quaternion.
void expectSameRotation(const Quaternionf &q, const Quaternionf &r, float tolerance = 1e-5f)
{
    // A quaternion and its negative describe one rotation, so the absolute dot product is compared
    // with 1. This holds only for quaternions of unit length.
    EXPECT_NEAR(std::fabs(q.dot(r)), 1.0f, tolerance)
        << "q = " << q.coeffs().transpose() << ", r = " << r.coeffs().transpose();
}

std::vector<Vector3f> randomEulerAngles(int count)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> full(-pi + 1e-3f, pi - 1e-3f);
    // Pitch stays 0.01 rad away from a quarter turn, where roll and yaw turn about the same line
    // and the angles can no longer be recovered one by one.
    std::uniform_real_distribution<float> half(-pi / 2 + 1e-2f, pi / 2 - 1e-2f);
    std::vector<Vector3f> angles;
    for (int i = 0; i < count; ++i)
        angles.emplace_back(full(rng), half(rng), full(rng));
    return angles;
}

TEST(MathScalars, ZeroTestSaturationsAndSign)
{
    // The bound lies between 1e-7 and 1.2e-7 and applies to the magnitude, so small negative
    // numbers count as zero too.
    EXPECT_TRUE(Utils::isZero(1e-7f));
    EXPECT_FALSE(Utils::isZero(1.2e-7f));
    EXPECT_TRUE(Utils::isZero(-1e-8f));
    EXPECT_FALSE(Utils::isZero(-1.2e-7f));

    // The sign of the limit does not matter: -2 bounds to the same range as 2.
    EXPECT_EQ(Utils::saturateSymmetric(5.0f, -2.0f), 2.0f);
    EXPECT_EQ(Utils::saturateSymmetric(-5.0f, 2.0f), -2.0f);
    EXPECT_EQ(Utils::saturateSymmetric(1.5f, 2.0f), 1.5f);
    // NaN passes through and is not turned into a limit, so a bad input stays visible after the
    // saturation.
    EXPECT_TRUE(std::isnan(Utils::saturateSymmetric(NAN, 2.0f)));
    EXPECT_EQ(Utils::saturate(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(Utils::saturate(3.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(Utils::saturate(0.25f, 0.0f, 1.0f), 0.25f);
    EXPECT_TRUE(std::isnan(Utils::saturate(NAN, 0.0f, 1.0f)));
    // Zero of either sign gives -1, and so does NaN, for which a comparison with zero is false.
    // Callers never get 0 for these.
    EXPECT_EQ(Utils::sign(0.0f), -1.0f);
    EXPECT_EQ(Utils::sign(-0.0f), -1.0f);
    EXPECT_EQ(Utils::sign(NAN), -1.0f);
    EXPECT_EQ(Utils::sign(1e-30f), 1.0f);
}

TEST(MathScalars, NormAndEllipseSaturation)
{
    // The norm is 0.5, within the limit of 1, so both numbers must come back exactly as they were.
    float x = 0.3f, y = 0.4f;
    Utils::saturateNorm(1.0f, x, y);
    EXPECT_EQ(x, 0.3f);
    EXPECT_EQ(y, 0.4f);
    // The norm is 5, so both parts are divided by 5, which keeps the direction: 0.6 and 0.8.
    x = 3.0f;
    y = 4.0f;
    Utils::saturateNorm(1.0f, x, y);
    EXPECT_FLOAT_EQ(x, 0.6f);
    EXPECT_FLOAT_EQ(y, 0.8f);

    // Inside: (1/2)² + (0.5/1)² = 0.5, below 1, so the point is left untouched.
    Eigen::Vector2f inside(1.0f, 0.5f);
    Utils::saturateEllipse(Eigen::Vector2f(2.0f, 1.0f), inside);
    EXPECT_EQ(inside, Eigen::Vector2f(1.0f, 0.5f));
    // Outside: (4/2)² + (2/1)² = 8, so the point is shrunk by the square root of 8 to about
    // (1.414, 0.707).
    Eigen::Vector2f outside(4.0f, 2.0f);
    Utils::saturateEllipse(Eigen::Vector2f(2.0f, 1.0f), outside);
    // Back on the ellipse, along its own direction.
    EXPECT_NEAR(std::pow(outside.x() / 2.0f, 2) + std::pow(outside.y() / 1.0f, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(outside.y() / outside.x(), 0.5f, 1e-6f);
}

TEST(MathWrap, WrapsIntoTheHalfOpenInterval)
{
    struct Case {
        float x, w, expected;
    };
    // The interval excludes -w and includes w, so -pi becomes pi. Far inputs drop several whole
    // turns at once: 200 - 64 pi is about -1.06. With w = 2 a turn is 4, so 5 becomes 1.
    const std::vector<Case> cases = {
        {3 * pi / 2, pi, -pi / 2},
        {pi, pi, pi},
        {-pi, pi, pi},
        {0.0f, pi, 0.0f},
        {2 * pi, pi, 0.0f},
        {-3 * pi / 2, pi, pi / 2},
        {-0.5f, pi, -0.5f},
        {pi + 1e-3f, pi, -pi + 1e-3f},
        {-pi - 1e-3f, pi, pi - 1e-3f},
        {7.0f, pi, 7.0f - 2 * pi},
        {-7.0f, pi, -7.0f + 2 * pi},
        {200.0f, pi, 200.0f - 64 * pi},
        {5.0f, 2.0f, 1.0f},
        {-3.0f, 2.0f, 1.0f},
        {2.0f, 2.0f, 2.0f},
        {-2.0f, 2.0f, 2.0f},
    };
    for (const auto &c : cases) {
        const float wrapped = Utils::wrapValue(c.x, c.w);
        EXPECT_NEAR(wrapped, c.expected, 2e-5f) << "x = " << c.x << ", w = " << c.w;
        // The bounds are checked strictly besides the tolerance, which alone would accept a result
        // rounded onto -w or slightly past w.
        EXPECT_GT(wrapped, -c.w) << "x = " << c.x;
        EXPECT_LE(wrapped, c.w) << "x = " << c.x;
    }
}

TEST(MathWrap, NegativeWidthIsLoggedAndStillComputed)
{
    qlog_record_clear();
    const float wrapped = Utils::wrapValue(1.0f, -pi);
    ASSERT_EQ(qlog_record_count(), 1u);
    qlog_record record;
    ASSERT_EQ(qlog_record_get(0, &record), 0);
    EXPECT_EQ(record.priority, 3);
    EXPECT_STREQ(record.tag, "nimbral");
    EXPECT_STREQ(record.text, "Unsuccesful value wrapping: wrapping value is negative");
    // With a negative width only a number is asked for; which number is left open.
    EXPECT_FALSE(std::isnan(wrapped));
}

TEST(MathInterpolation, ExponentialBetweenTheEnds)
{
    const Eigen::Array2f xs(1.0f, 3.0f), ys(10.0f, 20.0f);
    // Zero is the straight line and needs its own case, because the exponential formula would
    // divide zero by zero there. For each curvature the ends are met exactly within tolerance, and
    // inputs beyond them hold the end values.
    for (float curvature : {0.0f, -2.0f, 2.0f}) {
        EXPECT_NEAR(Utils::interpolateExponential(curvature, 1.0f, xs, ys), 10.0f, 1e-5f);
        EXPECT_NEAR(Utils::interpolateExponential(curvature, 3.0f, xs, ys), 20.0f, 1e-5f);
        EXPECT_NEAR(Utils::interpolateExponential(curvature, -5.0f, xs, ys), 10.0f, 1e-5f);
        EXPECT_NEAR(Utils::interpolateExponential(curvature, 9.0f, xs, ys), 20.0f, 1e-5f);
    }
    // 1.5 is a quarter of the way from 1 to 3, so the line gives 10 + 0.25 * 10 = 12.5.
    EXPECT_FLOAT_EQ(Utils::interpolateExponential(0.0f, 1.5f, xs, ys), 12.5f);
    // Negative curvature lingers near y0, positive leaves it fast.
    const double k = 2.0;
    // Halfway, at x = 2, the fraction is (e - 1) / (e² - 1), about 0.269, which gives about 12.69.
    const double slow = 10.0 + 10.0 * (std::exp(0.5 * k) - 1.0) / (std::exp(k) - 1.0);
    EXPECT_NEAR(Utils::interpolateExponential(-2.0f, 2.0f, xs, ys), slow, 1e-4);
    // Opposite curvatures mirror each other about the middle value 15, hence 30 minus the slow
    // result, about 17.31.
    EXPECT_NEAR(Utils::interpolateExponential(2.0f, 2.0f, xs, ys), 30.0 - slow, 1e-4);
}

TEST(MathRotations, EulerConversionsMatchEigen)
{
    for (const Vector3f &e : randomEulerAngles(200)) {
        SCOPED_TRACE(testing::Message() << "euler " << e.transpose());
        const Quaternionf oracle = eigenFromEuler(e);
        const Quaternionf q = Utils::quaternionFromEuler(e);
        EXPECT_NEAR(q.norm(), 1.0f, 1e-6f);
        expectSameRotation(q, oracle);
        EXPECT_TRUE(Utils::rotationMatrixFromEuler(e).isApprox(oracle.toRotationMatrix(), 1e-5f));
        // Starts from Eigen's quaternion and not from q, so an error shared by both directions of
        // the conversion cannot cancel out.
        const Vector3f back = Utils::eulerFromQuaternion(oracle);
        EXPECT_TRUE(back.isApprox(e, 1e-3f)) << back.transpose();
    }
    const Vector3f tilt(0.3f, -0.2f, 0.0f);
    // Compared exactly: a tilt is the same computation with the yaw set to zero.
    EXPECT_EQ(Utils::rotationMatrixFromTilt(0.3f, -0.2f), Utils::rotationMatrixFromEuler(tilt));
}

TEST(MathRotations, RollAndPitchAloneAreTheEulerOnesBitForBit)
{
    std::vector<Quaternionf> cases;
    for (const Vector3f &e : randomEulerAngles(200))
        cases.push_back(eigenFromEuler(e));
    // Past the pitch clamp, and a quaternion far from unit length.
    cases.emplace_back(0.70710683f, 0.0f, 0.70710683f, 0.0f);
    // The mirrored case, which drives the pitch sine below -1 just as the one above drives it past
    // 1.
    cases.emplace_back(0.70710683f, 0.0f, -0.70710683f, 0.0f);
    cases.emplace_back(2.0f, -0.5f, 0.25f, 1.5f);
    for (const Quaternionf &q : cases) {
        SCOPED_TRACE(testing::Message() << "q " << q.coeffs().transpose());
        const Vector3f euler = Utils::eulerFromQuaternion(q);
        const Eigen::Vector2f rollPitch = Utils::rollPitchFromQuaternion(q);
        // Comparing the bits tells -0 from +0, which an ordinary float comparison treats as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(rollPitch.x()), std::bit_cast<uint32_t>(euler.x()));
        EXPECT_EQ(std::bit_cast<uint32_t>(rollPitch.y()), std::bit_cast<uint32_t>(euler.y()));
    }
}

TEST(MathRotations, RepeatedConversionsGiveTheSameBitsAsFreshOnes)
{
    // More quaternions than the conversions kept, in an order that reuses and evicts them; zeros
    // of either sign are different inputs (the pitch of the second is -0).
    const std::vector<Quaternionf> qs = {Quaternionf(1.0f, 0.0f, 0.0f, 0.0f),
                                         Quaternionf(1.0f, 0.0f, -0.0f, 0.0f),
                                         Quaternionf(0.9f, 0.1f, -0.3f, 0.2f),
                                         Quaternionf(0.2f, -0.7f, 0.1f, 0.6f),
                                         Quaternionf(0.5f, 0.5f, 0.5f, 0.5f),
                                         Quaternionf(0.0f, 0.0f, 0.0f, 0.0f),
                                         Quaternionf(0.70710683f, 0.0f, 0.70710683f, 0.0f)};
    // Works the two angles out anew on each call and keeps nothing between calls. The sine is
    // clamped because asin gives NaN outside -1 to 1.
    const auto fresh = [](const Quaternionf &q) {
        const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
        return Eigen::Vector2f(
            std::atan2(2.0f * y * z + 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y),
            std::asin(std::clamp(2.0f * (w * y - x * z), -1.0f, 1.0f)));
    };
    // Starts by alternating the two quaternions that differ only in the sign of a zero, then mixes
    // returns after a long gap with immediate repeats such as 3, 3.
    for (const int i : {0, 1, 0, 2, 3, 1, 4, 5, 6, 0, 6, 2, 5, 1, 3, 3, 0}) {
        SCOPED_TRACE(testing::Message() << "quaternion " << i);
        const Eigen::Vector2f expected = fresh(qs[i]);
        const Eigen::Vector2f rollPitch = Utils::rollPitchFromQuaternion(qs[i]);
        const Vector3f euler = Utils::eulerFromQuaternion(qs[i]);
        // Only roll and pitch are compared, the two angles that both conversions deliver.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::bit_cast<uint32_t>(rollPitch[k]), std::bit_cast<uint32_t>(expected[k]));
            EXPECT_EQ(std::bit_cast<uint32_t>(euler[k]), std::bit_cast<uint32_t>(expected[k]));
        }
    }
    // These are the bits of -0. A lookup that compared quaternions with == would take this one for
    // the first and return +0.
    EXPECT_EQ(std::bit_cast<uint32_t>(Utils::rollPitchFromQuaternion(qs[1]).y()), 0x80000000u);
}

TEST(MathRotations, PitchAtAFlipGivesNoNaN)
{
    // A slightly long quaternion, as integration leaves it, pushes the pitch sine past 1.
    for (float s : {1.0f, -1.0f}) {
        const Quaternionf q(0.70710683f, 0.0f, s * 0.70710683f, 0.0f);
        // Makes sure the input really is out of range; otherwise the test would pass without
        // needing the clamp.
        ASSERT_GT(std::fabs(2.0f * q.w() * q.y()), 1.0f);
        const Vector3f e = Utils::eulerFromQuaternion(q);
        EXPECT_FALSE(e.hasNaN());
        EXPECT_FLOAT_EQ(e.y(), s * pi / 2);
    }
}

TEST(MathRotations, GravityGivesRollAndPitch)
{
    for (const Vector3f &e : randomEulerAngles(50)) {
        // Roll is halved to stay within a quarter turn, and yaw is zero because turning about the
        // vertical does not change the measured gravity.
        const Vector3f tilt(e.x() / 2, e.y(), 0.0f);
        // At rest the accelerometer reads minus gravity, in body axes, z down.
        const Vector3f force =
            eigenFromEuler(tilt).toRotationMatrix().transpose() * Vector3f(0.0f, 0.0f, -9.81f);
        EXPECT_TRUE(Utils::eulerFromGravity(force).isApprox(tilt, 1e-4f))
            << Utils::eulerFromGravity(force).transpose() << " vs " << tilt.transpose();
    }
}

TEST(MathRotations, AxisAngleMatchesEigen)
{
    // A zero axis has no direction to normalise, and the result must be the exact identity.
    EXPECT_EQ(Utils::quaternionFromAxisAngle(1.3f, Vector3f::Zero()).coeffs(),
              Quaternionf::Identity().coeffs());
    // Filled with wrong values first, so the checks prove that both outputs are written even when
    // there is no rotation.
    float angle = -1.0f;
    Vector3f axis(1.0f, 1.0f, 1.0f);
    Utils::quaternionToAxisAngle(Quaternionf::Identity(), angle, axis);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis, Vector3f::Zero());

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 100; ++i) {
        const Vector3f v(unit(rng), unit(rng), unit(rng));
        const float alpha = unit(rng) * (pi - 1e-3f);
        // The axis is passed at three times its length while the reference uses the unit one, so
        // the helper has to normalise it.
        const Quaternionf q = Utils::quaternionFromAxisAngle(alpha, 3.0f * v);
        EXPECT_TRUE(
            q.coeffs().isApprox(Quaternionf(AngleAxisf(alpha, v.normalized())).coeffs(), 1e-5f));
        // Angle and axis are compared as a product, because negating both gives the same rotation.
        Utils::quaternionToAxisAngle(q, angle, axis);
        // Same rotation as the oracle's, the angle taken as the shorter way round.
        EXPECT_TRUE((angle * axis).isApprox(alpha * v.normalized(), 1e-4f));
    }
    // Past a half turn the shorter way is the other way round.
    Utils::quaternionToAxisAngle(Quaternionf(AngleAxisf(1.5f * pi, Vector3f::UnitZ())), angle,
                                 axis);
    // Three quarters of a turn one way are a quarter turn the other way, so the product is -pi/2.
    EXPECT_NEAR(angle * axis.z(), -0.5f * pi, 1e-5f);
}

TEST(MathRotations, TiltYawMatchesEigenAndRoundTrips)
{
    const Vector3f known(0.1f, -0.2f, 1.0f);
    EXPECT_TRUE(
        Utils::tiltYawFromQuaternion(Utils::quaternionFromTiltYaw(known)).isApprox(known, 1e-5f));

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> tilt(-1.2f, 1.2f), yaw(-pi + 1e-3f, pi - 1e-3f);
    for (int i = 0; i < 200; ++i) {
        const Vector3f ty(tilt(rng), tilt(rng), yaw(rng));
        SCOPED_TRACE(testing::Message() << "tilt-yaw " << ty.transpose());
        const Vector3f t(ty.x(), ty.y(), 0.0f);
        // The tilt is a rotation vector in the horizontal plane, its length the angle and its
        // direction the axis. It is applied first, and the yaw then turns the result about the
        // vertical.
        const Quaternionf oracle =
            AngleAxisf(ty.z(), Vector3f::UnitZ()) * AngleAxisf(t.norm(), t.normalized());
        const Quaternionf q = Utils::quaternionFromTiltYaw(ty);
        expectSameRotation(q, oracle);
        EXPECT_TRUE(Utils::tiltYawFromQuaternion(oracle).isApprox(ty, 1e-4f))
            << Utils::tiltYawFromQuaternion(oracle).transpose();
        // Adding yaw means multiplying by a rotation about z from the left. The coefficients are
        // compared directly, so the sign of the quaternion has to match as well.
        EXPECT_TRUE(Utils::rotateQuaternionYaw(q, 0.4f).coeffs().isApprox(
            (AngleAxisf(0.4f, Vector3f::UnitZ()) * q).coeffs(), 1e-5f));
    }
    // Without tilt there is no axis to divide by, and the identity must come out exactly.
    EXPECT_EQ(Utils::quaternionFromTiltYaw(Vector3f::Zero()).coeffs(),
              Quaternionf::Identity().coeffs());
}

TEST(MathSparse, ProductsMatchDenseOnes)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::bernoulli_distribution zero(0.5);
    // About half of the entries are exact zeros, so the products meet both zero and non-zero
    // entries.
    auto sparse = [&](int rows, int cols) {
        Eigen::MatrixXf m(rows, cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                m(i, j) = zero(rng) ? 0.0f : value(rng);
        return m;
    };
    // The row and column counts differ, so a mix-up of indices cannot go unnoticed. The transposed
    // product takes c as 3 by 5 and gives 4 by 3.
    const Eigen::MatrixXf a = sparse(4, 5), b = sparse(5, 3), c = sparse(3, 5);
    EXPECT_TRUE(mult_sparse_dense(a, b).isApprox(a * b, 1e-5f));
    EXPECT_TRUE(mult_dense_sparse(a, b).isApprox(a * b, 1e-5f));
    const Eigen::MatrixXf r = mult_dense_transp_sparse(a, c);
    EXPECT_EQ(r.rows(), 4);
    EXPECT_EQ(r.cols(), 3);
    EXPECT_TRUE(r.isApprox(a * c.transpose(), 1e-5f));
    const Eigen::MatrixXf zeros = Eigen::MatrixXf::Zero(5, 3);
    EXPECT_EQ(mult_sparse_dense(a, zeros), Eigen::MatrixXf::Zero(4, 3));

    // The caller-owned forms give the same products and keep storage of the right size.
    Eigen::MatrixXf into = Eigen::MatrixXf::Constant(4, 3, 7.0f);
    // The matrix starts full of sevens, so a product added to old contents would show. Its address
    // is compared after three calls to prove that the storage was reused.
    const float *storage = into.data();
    mult_sparse_dense(a, b, into);
    EXPECT_EQ(into, mult_sparse_dense(a, b));
    mult_dense_sparse(a, b, into);
    EXPECT_EQ(into, mult_dense_sparse(a, b));
    mult_dense_transp_sparse(a, c, into);
    EXPECT_EQ(into, mult_dense_transp_sparse(a, c));
    EXPECT_EQ(into.data(), storage);
    // An empty result is resized to fit: 3 by 5 times 5 by 4 gives 3 by 4.
    Eigen::MatrixXf sized;
    mult_dense_transp_sparse(c, a, sized);
    EXPECT_EQ(sized.rows(), 3);
    EXPECT_EQ(sized.cols(), 4);
}

TEST(MathSparseDeathTest, WrongSizesAbort)
{
    // The inner sizes disagree in each product: 3 columns against 2 rows, or against 2 columns for
    // the transposed form.
    const Eigen::MatrixXf m23 = Eigen::MatrixXf::Ones(2, 3), m22 = Eigen::MatrixXf::Ones(2, 2);
    // The expected text is a regular expression, hence the escaped brackets. The call runs in a
    // child process, so the abort does not end the test program.
    EXPECT_DEATH(mult_sparse_dense(m23, m22),
                 "mult_sparse_dense: wrong matrix size M1\\(2,3\\) M2\\(2,2\\)");
    EXPECT_DEATH(mult_dense_sparse(m23, m22),
                 "mult_dense_sparse: wrong matrix size M1\\(2,3\\) M2\\(2,2\\)");
    EXPECT_DEATH(mult_dense_transp_sparse(m23, m22),
                 "mult_dense_transp_sparse: wrong matrix size M1\\(2,3\\) M2\\(2,2\\)");
    Eigen::MatrixXf r;
    EXPECT_DEATH(mult_dense_sparse(m23, m23, r),
                 "mult_dense_sparse: wrong matrix size M1\\(2,3\\) M2\\(2,3\\)");
}

TEST(MathSparseDeathTest, AResultThatIsAnOperandAborts)
{
    // Square matrices of fitting sizes, so that sharing the result with an operand is the only
    // reason left to abort. Writing such a result would change entries that are still to be read.
    Eigen::MatrixXf m = Eigen::MatrixXf::Ones(2, 2);
    const Eigen::MatrixXf other = Eigen::MatrixXf::Ones(2, 2);
    EXPECT_DEATH(mult_sparse_dense(m, other, m), "mult_sparse_dense: result is an operand");
    // The second operand is covered too, not only the first.
    EXPECT_DEATH(mult_dense_transp_sparse(other, m, m),
                 "mult_dense_transp_sparse: result is an operand");
}

} // namespace
