/*
 * Estimates two coefficients of a vertical acceleration model, gamma on the thrust and cz on the
 * vertical body speed, with a two-state Kalman filter. compute() derives the thrust from delayed
 * motor speeds, forms the measurement and its prediction, then corrects, clamps and publishes the
 * coefficients. The motor speeds pass through a ring that delays them by its number of columns.
 * With estimation disabled, only the thrust and the ring advance. The constructor prepares the
 * ring and motor factors, while reset() loads the filter's state, covariance and noises, so it has
 * to run before estimation starts.
 */
#include "vertical_model_estimator.h"

#include "math_utils.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

VerticalModelEstimatorRecords::Input VerticalModelEstimatorRecords::initInput(DataManager &store,
                                                                              const Node &node)
{
    Input in;
    in.controller_motor_cmd_ff = bindInput<float>(store, node, "controller_motor_cmd_ff");
    in.estimatedMotorsSpeedsRPM =
        bindInput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    in.estimator_v_body_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_body_m_s");
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.estimator_accs_filt_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    return in;
}

VerticalModelEstimatorRecords::Output VerticalModelEstimatorRecords::initOutput(DataManager &store,
                                                                                const Node &node)
{
    Output out;
    out.estimatorVerticalModelGamma = bindOutput<float>(store, node, "estimatorVerticalModelGamma");
    out.estimatorVerticalModelCz = bindOutput<float>(store, node, "estimatorVerticalModelCz");
    out.thrustEst = bindOutput<float>(store, node, "thrustEst");
    return out;
}

VerticalModelEstimatorRecords::Config VerticalModelEstimatorRecords::initConfig(DataManager &store,
                                                                                const Node &node)
{
    Config cfg;
    cfg.verticalModelInitCz = bindConfig<float>(store, node, "verticalModelInitCz");
    cfg.verticalModelInitCovGamma = bindConfig<float>(store, node, "verticalModelInitCovGamma");
    cfg.verticalModelInitCovCz = bindConfig<float>(store, node, "verticalModelInitCovCz");
    cfg.verticalModelCovR = bindConfig<float>(store, node, "verticalModelCovR");
    cfg.verticalModelBruitGamma = bindConfig<float>(store, node, "verticalModelBruitGamma");
    cfg.verticalModelBruitCz = bindConfig<float>(store, node, "verticalModelBruitCz");
    cfg.verticalModelMinGamma = bindConfig<float>(store, node, "verticalModelMinGamma");
    cfg.verticalModelMinCz = bindConfig<float>(store, node, "verticalModelMinCz");
    cfg.verticalModelMaxGamma = bindConfig<float>(store, node, "verticalModelMaxGamma");
    cfg.verticalModelMaxCz = bindConfig<float>(store, node, "verticalModelMaxCz");
    cfg.verticalModelMotorHistorySize =
        bindConfig<uint16_t>(store, node, "verticalModelMotorHistorySize");
    cfg.motorsParameters = bindConfig<MotorsParameters>(store, node, "motorsParameters");
    return cfg;
}

VerticalModelEstimator::VerticalModelEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    // A ring of at least one step: a zero size would leave nothing to read.
    const int n = std::max<int>(1, *config.verticalModelMotorHistorySize);
    // Zeroed columns give zero thrust until the ring has gone round once. With n = 3, the fourth
    // step is the first to use stored speeds, those of the first step.
    speedRing.setZero(4, n);
    k.resize(4);
    const MotorsParameters &motors = *config.motorsParameters;
    // Folding the sine into the factor leaves only w * w * k for each step. The motor parameters
    // are read once here, so later changes to them do not reach the thrust.
    for (int i = 0; i < 4; ++i)
        k[i] = std::sin(motors.motorBeta[i]) * motors.motorA[i];
}

void VerticalModelEstimator::setEstimationEnabled(bool enabled)
{
    estimationEnabled = enabled;
}

void VerticalModelEstimator::compute()
{
    // Has to come before the speeds are stored: it reads the oldest column, which is the one
    // storeMotorSpeeds() overwrites.
    computeThrust();
    if (!estimationEnabled) {
        // Storing while disabled keeps the delay line current, so estimation can be enabled at any
        // step.
        storeMotorSpeeds();
        return;
    }
    computeMeasurement();
    predict();
    update();
    saturateState();
    publish();
}

void VerticalModelEstimator::computeThrust()
{
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float w = speedRing(i, ringIndex);
        sum += w * w * k[i];
    }
    thrust = sum;
    *output.thrustEst = thrust;
}

void VerticalModelEstimator::computeMeasurement()
{
    const float vz = input.estimator_v_body_m_s->z();
    // h0 and h1 are the derivatives of the predicted acceleration by gamma and cz, so the
    // prediction below equals h0 * gamma + h1 * cz.
    h0 = thrust;
    h1 = -vz;
    z = input.estimator_accs_filt_m_s2->z() - input.estimator_accs_bias_m_s2->z();
    zPredicted = thrust * gamma - vz * cz;
    // This is the store for the estimating path. A second one in compute() would advance the ring
    // twice per step and shorten the delay.
    storeMotorSpeeds();
}

void VerticalModelEstimator::storeMotorSpeeds()
{
    const Eigen::VectorXf &speeds = *input.estimatedMotorsSpeedsRPM;
    // Motors beyond the end of a short vector are stored as stopped, so no stale speed remains in
    // the column.
    for (int i = 0; i < 4; ++i)
        speedRing(i, ringIndex) = i < speeds.size() ? speeds[i] : 0.0f;
    ringIndex = (ringIndex + 1) % static_cast<int32_t>(speedRing.cols());
}

void VerticalModelEstimator::predict()
{
    // The coefficients are modelled as constant, so prediction leaves them alone and only widens
    // their variances. The noise is diagonal and does not touch the cross terms.
    p.p00 += q00;
    p.p11 += q11;
}

void VerticalModelEstimator::update()
{
    kalmanGain(p, h0, h1, r, k0, k1);
    // Both corrections use the prediction made before either coefficient changed. With an
    // innovation of 1 and k0 = 0.1, gamma rises by 0.1.
    const float innovation = z - zPredicted;
    gamma += k0 * innovation;
    cz += k1 * innovation;

    // Joseph form: ((I - K H) P) (I - K H)^T + K R K^T.
    const float a00 = 1.0f - k0 * h0, a01 = -k0 * h1;
    const float a10 = -k1 * h0, a11 = 1.0f - k1 * h1;
    // The product is held apart from p, because the four entries of p are overwritten one after
    // the other below. The Joseph form costs more than the short update but keeps the covariance
    // symmetric and positive far better under rounding.
    const Covariance2 ap = reducedCovariance(p, k0, k1, h0, h1);
    p.p00 = (ap.p00 * a00 + ap.p01 * a01) + k0 * r * k0;
    p.p01 = (ap.p00 * a10 + ap.p01 * a11) + k0 * r * k1;
    p.p10 = (ap.p10 * a00 + ap.p11 * a01) + k1 * r * k0;
    p.p11 = (ap.p10 * a10 + ap.p11 * a11) + k1 * r * k1;
}

void VerticalModelEstimator::saturateState()
{
    // Only the coefficients are clamped; the covariance stays as the update left it.
    gamma = Utils::saturate(gamma, *config.verticalModelMinGamma, *config.verticalModelMaxGamma);
    cz = Utils::saturate(cz, *config.verticalModelMinCz, *config.verticalModelMaxCz);
}

void VerticalModelEstimator::publish()
{
    *output.estimatorVerticalModelGamma = gamma;
    *output.estimatorVerticalModelCz = cz;
}

void VerticalModelEstimator::reset()
{
    // With no vertical speed the model then predicts thrust / mass. The mass must not be zero; a
    // mass of 0.5 gives a gamma of 2.
    gamma = 1.0f / config.motorsParameters->mass;
    cz = *config.verticalModelInitCz;
    p = {*config.verticalModelInitCovGamma, 0.0f, 0.0f, *config.verticalModelInitCovCz};
    // The noises are copied only here, so a changed parameter takes effect at the next reset.
    q00 = *config.verticalModelBruitGamma;
    q11 = *config.verticalModelBruitCz;
    r = *config.verticalModelCovR;
    publish();
}

void VerticalModelEstimator::resetCz()
{
    const float inverseMass = 1.0f / config.motorsParameters->mass;
    // Gamma is raised to the inverse mass but never lowered: for a mass of 0.5, 1.5 becomes 2
    // while 2.3 stays. The covariance is kept, unlike in reset().
    if (static_cast<double>(inverseMass) > static_cast<double>(gamma))
        gamma = inverseMass;
    cz = *config.verticalModelInitCz;
    publish();
}

} // namespace Nimbral
