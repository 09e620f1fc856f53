/*
 * Estimates the torque the air puts on the vehicle, as the part of the measured angular
 * acceleration that the motors do not explain. In flight compute() lets predict() form this raw
 * residual, then for x and y fits a cubic polynomial in airspeed and tilt to it with a Kalman
 * filter and takes the polynomial's value as the torque. A filter on that value drives an anomaly
 * flag that is held for a set number of steps. With the polynomial configured, reset() has to run
 * before the first flying compute(), since it loads the coefficients, covariances, noises and
 * filters.
 */
#include "aerodynamic_torque_estimator.h"

#include "math_utils.h"
#include "sparse_products.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

// The reciprocal of the 5 ms step, fixed whatever the configured period.
constexpr float stepRate = 200.0f;
constexpr Eigen::Index motorCount = 4;

} // namespace

AerodynamicTorqueEstimatorRecords::Input
AerodynamicTorqueEstimatorRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.airSpeedBody = bindInput<Eigen::Vector3f>(store, node, "airSpeedBody");
    in.estimatedMotorsSpeedsRPM =
        bindInput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.w2u = bindInput<Eigen::MatrixXf>(store, node, "w2u");
    in.dw2u = bindInput<Eigen::MatrixXf>(store, node, "dw2u");
    in.wff = bindInput<Eigen::VectorXf>(store, node, "wff");
    return in;
}

AerodynamicTorqueEstimatorRecords::Output
AerodynamicTorqueEstimatorRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimatorAerodynamicTorque =
        bindOutput<Eigen::Vector3f>(store, node, "estimatorAerodynamicTorque");
    out.estimatorAerodynamicTorqueRaw =
        bindOutput<Eigen::Vector3f>(store, node, "estimatorAerodynamicTorqueRaw");
    out.estimatorAerodynamicAnomaly =
        bindOutput<Eigen::Matrix<bool, 3, 1>>(store, node, "estimatorAerodynamicAnomaly");
    return out;
}

AerodynamicTorqueEstimatorRecords::Config
AerodynamicTorqueEstimatorRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.aerodynamicTorqueInitCov = bindConfig<float>(store, node, "aerodynamicTorqueInitCov");
    cfg.aerodynamicTorqueProcessNoise =
        bindConfig<float>(store, node, "aerodynamicTorqueProcessNoise");
    cfg.aerodynamicTorqueMeasureNoise =
        bindConfig<float>(store, node, "aerodynamicTorqueMeasureNoise");
    cfg.aerodynamicTorqueMotorHistorySize =
        bindConfig<uint16_t>(store, node, "aerodynamicTorqueMotorHistorySize");
    cfg.aerodynamicTorqueInitialModel =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueInitialModel");
    cfg.aerodynamicTorqueDerivatingFilterB =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueDerivatingFilterB");
    cfg.aerodynamicTorqueDerivatingFilterA =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueDerivatingFilterA");
    cfg.aerodynamicTorqueVariationThreshold =
        bindConfig<float>(store, node, "aerodynamicTorqueVariationThreshold");
    cfg.aerodynamicAnomalyRejectionDuration =
        bindConfig<int32_t>(store, node, "aerodynamicAnomalyRejectionDuration");
    cfg.angleRefMaxSet = bindConfig<ParamSet<Eigen::Vector2f>>(store, node, "angleRefMaxSet");
    return cfg;
}

// The base is built before the members, so config can already size the ring here. A configured
// size of 0 still gives one column, or the modulo in predict() would divide by zero. Covariances
// and noises stay zero until reset() fills them.
AerodynamicTorqueEstimator::AerodynamicTorqueEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node), initialModel(Eigen::VectorXf::Zero(modelSize)),
      processNoise(Eigen::MatrixXf::Zero(modelSize, modelSize)),
      measureVariance(Eigen::MatrixXf::Zero(1, 1)),
      motorHistory(Eigen::Matrix<float, 4, Eigen::Dynamic>::Zero(
          motorCount, std::max<Eigen::Index>(1, *config.aerodynamicTorqueMotorHistorySize))),
      regressors(Eigen::MatrixXf::Zero(1, modelSize)), covH(Eigen::MatrixXf::Zero(modelSize, 1)),
      innovation(Eigen::MatrixXf::Zero(1, 1)), gain(Eigen::MatrixXf::Zero(modelSize, 1)),
      gainR(Eigen::MatrixXf::Zero(modelSize, 1)),
      correction(Eigen::MatrixXf::Zero(modelSize, modelSize)),
      product(Eigen::MatrixXf::Zero(modelSize, modelSize))
{
    for (AxisModel &model : axes) {
        model.coefficients = Eigen::VectorXf::Zero(modelSize);
        model.covariance = Eigen::MatrixXf::Zero(modelSize, modelSize);
    }
}

bool AerodynamicTorqueEstimator::isFlying() const
{
    return *input.controller_is_flying;
}

// The length of the configured vector is the switch: any size other than modelSize turns the fit
// off, and compute() then passes the raw residual through as the torque.
bool AerodynamicTorqueEstimator::modelIsActive() const
{
    return config.aerodynamicTorqueInitialModel->size() == modelSize;
}

void AerodynamicTorqueEstimator::reset()
{
    if (modelIsActive()) {
        initialModel = *config.aerodynamicTorqueInitialModel;
        for (AxisModel &model : axes) {
            model.coefficients = initialModel;
            model.covariance.setIdentity();
            model.covariance *= *config.aerodynamicTorqueInitCov;
        }
        const float noise = *config.aerodynamicTorqueProcessNoise;
        processNoise.setZero();
        // The noise of a coefficient scales with its own initial value: a coefficient of 2 and a
        // noise of 0.01 give 4 * 0.0001 = 0.0004. One that starts at 0 gets no noise added, so its
        // learning rests on the initial covariance.
        for (Eigen::Index i = 0; i < modelSize; ++i)
            processNoise(i, i) = initialModel[i] * initialModel[i] * (noise * noise);
        const float measureNoise = *config.aerodynamicTorqueMeasureNoise;
        measureVariance(0, 0) = measureNoise * measureNoise;
        for (DigitalFilter &filter : variationFilters) {
            filter.init(*config.aerodynamicTorqueDerivatingFilterB,
                        *config.aerodynamicTorqueDerivatingFilterA);
            filter.reset(0.0f);
        }
    }
    publishOutputs();
}

void AerodynamicTorqueEstimator::compute()
{
    // The order of the two tests matters: predict() advances the ring and the previous rates, so
    // on the ground neither moves. When one of them fails, the last torques and flags are
    // published again.
    if (isFlying() && predict()) {
        if (modelIsActive()) {
            updateAxis(0);
            updateAxis(1);
        } else {
            torque = rawTorque;
        }
    }
    publishOutputs();
}

// Returns false before touching any state when a vector or matrix has the wrong shape, so the
// caller keeps its last torques.
bool AerodynamicTorqueEstimator::predict()
{
    const Eigen::VectorXf &speeds = *input.estimatedMotorsSpeedsRPM;
    const Eigen::VectorXf &hover = *input.wff;
    const Eigen::MatrixXf &w2u = *input.w2u;
    const Eigen::MatrixXf &dw2u = *input.dw2u;
    if (speeds.size() != motorCount || hover.size() != motorCount || w2u.cols() != motorCount ||
        dw2u.cols() != motorCount || w2u.rows() < 3 || dw2u.rows() != w2u.rows())
        return false;

    const Eigen::Vector3f &rates = *input.estimator_gyros_filt_unbias_rad_s;
    Eigen::Vector3f alpha = Eigen::Vector3f::Zero();
    // A zero previous rate is taken as no earlier sample, and alpha stays zero instead of showing
    // a jump. Otherwise a change of 0.01 rad/s in one step gives 0.01 * 200 = 2 rad/s^2.
    if (!Utils::isZero(previousRates.norm()))
        alpha = (rates - previousRates) * stepRate;
    previousRates = rates;

    const auto n = static_cast<int32_t>(motorHistory.cols());
    const int32_t i = historyIndex;
    // Column i is the oldest sample and j the one after it. With n = 3 and i = 0, column 0 is
    // three samples old and column 1 two. With n = 1 both are the same column and d is zero.
    const int32_t j = (i + 1) % n;
    const Eigen::Vector4f e = motorHistory.col(i) - hover;
    const Eigen::Vector4f d = motorHistory.col(j) - motorHistory.col(i);
    // The last three rows of the mixing give the angular accelerations about x, y and z.
    const Eigen::Index first = w2u.rows() - 3;
    for (Eigen::Index axis = 0; axis < 3; ++axis) {
        const float motors = w2u.row(first + axis).dot(e) + dw2u.row(first + axis).dot(d);
        rawTorque[axis] = alpha[axis] - motors;
    }
    // The overwrite has to follow the reading of e and d, which still need the delayed sample in
    // this column.
    motorHistory.col(i) = speeds;
    historyIndex = j;
    return true;
}

// The order is fixed: the regressors feed the update, the updated coefficients give the torque,
// and the torque feeds the filter whose output the anomaly test reads. The regressors row is
// shared by the axes, so it is rebuilt for each.
void AerodynamicTorqueEstimator::updateAxis(int axis)
{
    AxisModel &model = axes[axis];
    // The coefficients are predicted unchanged; only their uncertainty grows, which keeps the gain
    // from dying out.
    model.covariance += processNoise;
    computeRegressors(axis);
    kalmanUpdate(model, rawTorque[axis]);
    torque[axis] = regressors.row(0).dot(model.coefficients);
    filterVariation(axis);
    detectAnomaly(axis);
}

void AerodynamicTorqueEstimator::computeRegressors(int axis)
{
    const Eigen::Vector3f &air = *input.airSpeedBody;
    const float a = axis == 0 ? -air.y() : air.x();
    const float angle = (*input.estimator_fused_euler_angles_rad)[axis];
    // Without a flying limit the tilt is taken as it is.
    const auto &limits = config.angleRefMaxSet->variants;
    const auto flying = limits.find("Flying");
    const float b =
        flying == limits.end() ? angle : Utils::saturateSymmetric(angle, flying->second[axis]);
    // The terms stand in the order of the configured coefficients, since both are multiplied index
    // by index. For a = 2 and b = 0.1 the row is 8, 0.4, 4, 0.02, 0.2, 2, 0.001, 0.01, 0.1, 1.
    // Eigen's comma initializer needs exactly modelSize values.
    regressors << a * a * a, a * a * b, a * a, a * b * b, a * b, a, b * b * b, b * b, b, 1.0f;
}

void AerodynamicTorqueEstimator::kalmanUpdate(AxisModel &model, float measure)
{
    // Taken before the coefficients change, so that the innovation compares the measure with the
    // prior model.
    const float predicted = regressors.row(0).dot(model.coefficients);
    mult_dense_transp_sparse(model.covariance, regressors, covH);
    mult_sparse_dense(regressors, covH, innovation);
    innovation += measureVariance;
    // One scalar measurement makes the innovation covariance 1 by 1, so a reciprocal replaces the
    // matrix inverse.
    gain = covH * (1.0f / innovation(0, 0));
    model.coefficients += gain.col(0) * (measure - predicted);

    // correction becomes I - K H, applied on both sides of the covariance to keep it symmetric.
    // With P = H = R = 1 the gain is 0.5, this part gives 0.25, the noise share below another
    // 0.25, and the new covariance is 0.5.
    mult_dense_sparse(gain, regressors, correction);
    correction = -correction;
    correction.diagonal().array() += 1.0f;
    mult_sparse_dense(correction, model.covariance, product);
    mult_dense_transp_sparse(product, correction, model.covariance);
    // Joseph form: the measurement noise's share.
    mult_dense_sparse(gain, measureVariance, gainR);
    mult_dense_transp_sparse(gainR, gain, product);
    model.covariance += product;
}

void AerodynamicTorqueEstimator::filterVariation(int axis)
{
    filteredVariation[axis] = variationFilters[axis].step(torque[axis]);
}

// A variation at or above the threshold reloads the counter, and quiet steps count it down. With a
// duration of 3 the flag is up on the triggering step and the next two, and falls on the third
// quiet one. A duration of 0 never raises it.
void AerodynamicTorqueEstimator::detectAnomaly(int axis)
{
    int32_t &counter = anomalyCounter[axis];
    if (*config.aerodynamicTorqueVariationThreshold <= std::abs(filteredVariation[axis]))
        counter = *config.aerodynamicAnomalyRejectionDuration;
    else if (counter > 0)
        --counter;
    anomaly[axis] = counter > 0;
}

void AerodynamicTorqueEstimator::publishOutputs()
{
    *output.estimatorAerodynamicTorque = torque;
    *output.estimatorAerodynamicTorqueRaw = rawTorque;
    *output.estimatorAerodynamicAnomaly = anomaly;
}

} // namespace Nimbral
