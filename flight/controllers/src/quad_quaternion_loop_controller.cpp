/*
 * Computes an angular acceleration command that turns the estimated attitude toward a reference
 * quaternion. compute() converts the relative rotation to an axis and an angle, sums proportional,
 * integral, rate and angular acceleration terms per axis, then scales the sum for descent and
 * limits it. The integral and the previous rates persist between calls; reset() clears them
 * together with the output, and the constructor runs it.
 */
#include "quad_quaternion_loop_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

// Raised to the lower bound first, then lowered to the upper one.
float limit(float x, float bound)
{
    // A NaN fails both tests and comes back unchanged. With a bound of -1 the value 0 is raised to
    // 1 and then lowered to -1, so a negative bound is itself the result.
    if (x < -bound)
        x = -bound;
    if (x > bound)
        x = bound;
    return x;
}

} // namespace

QuadQuaternionLoopControllerRecords::Input
QuadQuaternionLoopControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.controllerAttitudeQuaternionRef =
        bindInput<Eigen::Quaternionf>(store, node, "controllerAttitudeQuaternionRef");
    in.controllerAngularRatesRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularRatesRef");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    return in;
}

QuadQuaternionLoopControllerRecords::Output
QuadQuaternionLoopControllerRecords::initOutput(DataManager &store, const Node &node)
{
    return {bindOutput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationRef")};
}

QuadQuaternionLoopControllerRecords::Config
QuadQuaternionLoopControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.gainsQuaternion = bindConfig<ControlGainsQuaternion>(store, node, "gainsQuaternion");
    cfg.quatControlResetIntegral = bindConfig<bool>(store, node, "quatControlResetIntegral");
    cfg.quatControlMaxIntegral = bindConfig<Eigen::Array3f>(store, node, "quatControlMaxIntegral");
    cfg.rpmMaxAttitudeCommand = bindConfig<Eigen::Array3f>(store, node, "rpmMaxAttitudeCommand");
    cfg.efficiencyLossVz = bindConfig<Eigen::Array3f>(store, node, "efficiencyLossVz");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.adcFs = bindConfig<float>(store, node, "adcFs");
    return cfg;
}

QuadQuaternionLoopController::QuadQuaternionLoopController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    reset();
}

void QuadQuaternionLoopController::reset()
{
    integral.setZero();
    // The first compute() after a reset differentiates from zero: a rate of 0.1 rad/s at an adcFs
    // of 200 reads as 20 rad/s².
    previousRates.setZero();
    output.controllerAngularAccelerationRef->setZero();
}

Eigen::Vector3f QuadQuaternionLoopController::computeEfficiencyLossFactor() const
{
    // Positive z speed counts as descent and a climb gives zero. std::fmax also turns a NaN speed
    // into zero.
    const float descent = std::fmax(input.estimator_v_horz_m_s->z(), 0.0f);
    Eigen::Vector3f factor;
    for (int i = 0; i < 3; ++i) {
        // A coefficient of 0.2 gives 1.6 at 3 m/s, while 6 m/s gives 2.2, cut to 2. The lower
        // bound matters for negative coefficients: -0.3 at 3 m/s gives 0.1, raised to 0.5.
        float k = descent * (*config.efficiencyLossVz)[i] + 1.0f;
        if (k > 2.0f)
            k = 2.0f;
        if (k < 0.5f)
            k = 0.5f;
        factor[i] = k;
    }
    return factor;
}

void QuadQuaternionLoopController::compute()
{
    const Eigen::Vector3f rates = *input.estimator_gyros_filt_unbias_rad_s;
    // A backward difference over one sample, so it must be taken before previousRates is
    // overwritten, and compute() must run at the adcFs rate.
    const Eigen::Vector3f acceleration = *config.adcFs * (rates - previousRates);
    previousRates = rates;

    const ControlGainsQuaternion &g = *config.gainsQuaternion;
    kp = {g.phiKP, g.thetaKP, g.psiKP};
    ki = {g.phiKI, g.thetaKI, g.psiKI};
    kd = {g.phiKD, g.thetaKD, g.psiKD};
    kdd = {g.phiKDD, g.thetaKDD, g.psiKDD};

    // e = conj(q) (x) r: the reference seen from the estimated attitude.
    const Eigen::Quaternionf &q = *input.estimator_attitude_quaternion;
    const Eigen::Quaternionf &r = *input.controllerAttitudeQuaternionRef;
    float ew = q.w() * r.w() + q.x() * r.x() + q.y() * r.y() + q.z() * r.z();
    float ex = q.w() * r.x() - r.w() * q.x() - q.y() * r.z() + q.z() * r.y();
    float ey = q.w() * r.y() - r.w() * q.y() - q.z() * r.x() + q.x() * r.z();
    float ez = q.w() * r.z() - r.w() * q.z() - q.x() * r.y() + q.y() * r.x();
    // Inputs that are slightly off unit length would otherwise scale the error; the axis and angle
    // are taken from a unit quaternion.
    const float scale = 1.0f / std::sqrt(ex * ex + ey * ey + ez * ez + ew * ew);
    // Eigen's four-value constructor takes w first.
    const Eigen::Quaternionf error(ew * scale, ex * scale, ey * scale, ez * scale);
    float theta;
    Eigen::Vector3f axis;
    Utils::quaternionToAxisAngle(error, theta, axis);

    const Eigen::Vector3f factor = computeEfficiencyLossFactor();
    const Eigen::Vector3f &ratesRef = *input.controllerAngularRatesRef;
    Eigen::Vector3f &command = *output.controllerAngularAccelerationRef;
    for (int i = 0; i < 3; ++i) {
        // An error of 0.1 rad about x with a kp of 400 gives 40 on roll and nothing on the other
        // two axes.
        const float p = theta * kp[i] * axis[i];
        const float d = (ratesRef[i] - rates[i]) * kd[i];
        // The minus sign makes a positive gain oppose the measured angular acceleration.
        const float dd = acceleration[i] * -kdd[i];
        // While the flag is set the integral is held at zero, so accumulation restarts from zero
        // once it is cleared. The stored value already includes ki, so its limit is in command
        // units and a gain change leaves past accumulation unscaled.
        if (*config.quatControlResetIntegral)
            integral[i] = 0.0f;
        else
            integral[i] = limit(*config.adcTs * (axis[i] * (theta * ki[i])) + integral[i],
                                (*config.quatControlMaxIntegral)[i]);
        const float u = ((p + integral[i]) + d) + dd;
        // Limited after scaling, so the descent factor cannot push the output past the maximum:
        // 150 times 1.6 is 240, which a limit of 200 cuts to 200.
        command[i] = limit(u * factor[i], (*config.rpmMaxAttitudeCommand)[i]);
    }
}

} // namespace Nimbral
