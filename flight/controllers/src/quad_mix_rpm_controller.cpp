/*
 * Converts an angular acceleration reference and vertical commands into four motor speeds. The
 * constructor runs init, which builds the motor geometry matrices, finds the hover speeds and
 * inverts the model linearised around them. In compute, each motor's speed is split into six
 * contributions, saturate trims them in place from the last column to the first, and their sum
 * becomes the command. That command is kept in lastCommand, because the rotor reaction in the next
 * call depends on the change in speed.
 */
#include "quad_mix_rpm_controller.h"

#include "math_utils.h"
#include "nimbral_log.h"

#include <Eigen/LU>

#include <cmath>
#include <cstdlib>

namespace Nimbral
{

namespace
{

// Four motors match four controlled quantities, vertical force and three angular accelerations, so
// the mixing matrices are square and can be inverted.
constexpr int mixMotors = 4;
// This is 2 * pi / 60, so 3000 rpm is about 314 rad/s.
constexpr float rpmToRadPerSecond = 0.10471976f;

Eigen::Vector4f fromArray(const MotorsArray &values)
{
    return {values[0], values[1], values[2], values[3]};
}

} // namespace

QuadMixRPMControllerRecords::Input QuadMixRPMControllerRecords::initInput(DataManager &store,
                                                                          const Node &node)
{
    Input in;
    in.controllerAngularAccelerationRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationRef");
    in.controller_motor_cmd_ff_compensated =
        bindInput<float>(store, node, "controller_motor_cmd_ff_compensated");
    in.controller_motor_cmd_ff = bindInput<float>(store, node, "controller_motor_cmd_ff");
    in.controller_motor_cmd_height_compensated =
        bindInput<float>(store, node, "controller_motor_cmd_height_compensated");
    in.estimatorVerticalModelGamma = bindInput<float>(store, node, "estimatorVerticalModelGamma");
    in.saturationMaxCommandRPM = bindInput<Eigen::VectorXf>(store, node, "saturationMaxCommandRPM");
    return in;
}

QuadMixRPMControllerRecords::Output QuadMixRPMControllerRecords::initOutput(DataManager &store,
                                                                            const Node &node)
{
    Output out;
    out.w2u = bindOutput<Eigen::MatrixXf>(store, node, "w2u");
    out.dw2u = bindOutput<Eigen::MatrixXf>(store, node, "dw2u");
    out.motorsCommandsRPM = bindOutput<Eigen::VectorXf>(store, node, "motorsCommandsRPM");
    out.commandsAreSaturated = bindOutput<bool>(store, node, "commandsAreSaturated");
    out.wff = bindOutput<Eigen::VectorXf>(store, node, "wff");
    return out;
}

QuadMixRPMControllerRecords::Config QuadMixRPMControllerRecords::initConfig(DataManager &store,
                                                                            const Node &node)
{
    Config cfg;
    cfg.motorsParameters = bindConfig<MotorsParameters>(store, node, "motorsParameters");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

QuadMixRPMController::QuadMixRPMController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    // Reads motorsParameters at once, so they must be in the store before construction. Later
    // changes to them reach the matrices only through another init.
    init();
}

// Column i holds what motor i produces per unit of its coefficient's variable: force along z in
// row 0, angular accelerations in rows 1 to 3. Row 0 is not divided by the mass, which is why
// compute divides the vertical terms by gamma.
void QuadMixRPMController::buildDemixMatrices(Eigen::Matrix4f &result,
                                              const Eigen::Ref<const Eigen::VectorXf> &thrust,
                                              const Eigen::Ref<const Eigen::VectorXf> &torque)
{
    // Any size other than four ends the process here, before a coefficient is read.
    if (thrust.size() != torque.size() || thrust.size() != mixMotors) {
        NIMBRAL_LOG(LOG_ERR,
                    "demix matrices build has failed: thrust and torque coefficients are not the "
                    "same number");
        exit(1);
    }
    const MotorsParameters &p = *config.motorsParameters;
    for (int i = 0; i < mixMotors; ++i) {
        // alpha and beta give the rotor axis as a unit vector; beta = -pi / 2 points it along
        // negative z.
        const float alpha = p.motorAlpha[i], beta = p.motorBeta[i];
        const Eigen::Vector3f n(std::cos(beta) * std::cos(alpha), std::cos(beta) * std::sin(alpha),
                                std::sin(beta));
        const Eigen::Vector3f f = thrust[i] * n;
        const Eigen::Vector3f t = torque[i] * n;
        const Eigen::Vector3f r(p.motorX[i], p.motorY[i], p.motorZ[i]);
        result(0, i) = f.z();
        // The moment is r x f plus the rotor torque along its axis, divided by the inertia of that
        // body axis.
        result(1, i) = (r.y() * f.z() - r.z() * f.y() + t.x()) / p.Jx;
        result(2, i) = (r.z() * f.x() - r.x() * f.z() + t.y()) / p.Jy;
        result(3, i) = (r.x() * f.y() - r.y() * f.x() + t.z()) / p.Jz;
        if (rotorInertia) {
            // The reaction of the rotor's speed change over one 5 ms step.
            const auto k = static_cast<float>(
                static_cast<double>(Utils::sign(p.motorB[i]) * p.motorJp[i] * rpmToRadPerSecond) /
                0.005);
            // A change of rotor speed reacts as a torque only, so it adds nothing to the vertical
            // force row.
            inertia(0, i) = 0.0f;
            inertia(1, i) = k * n.x() / p.Jx;
            inertia(2, i) = k * n.y() / p.Jy;
            inertia(3, i) = k * n.z() / p.Jz;
        }
    }
}

void QuadMixRPMController::init()
{
    const MotorsParameters &p = *config.motorsParameters;
    // One motor with a non-zero motorJp turns the reaction term on for the whole mixer. This has
    // to precede buildDemixMatrices, which tests the flag.
    for (int i = 0; i < mixMotors; ++i)
        rotorInertia = rotorInertia || !Utils::isZero(p.motorJp[i]);
    const Eigen::Vector4f a = fromArray(p.motorA), b = fromArray(p.motorB);
    // motorA and motorB scale the squared speed, so the inverse of this matrix yields squared
    // speeds.
    buildDemixMatrices(mixing, a, b);
    mixingInverse = mixing.inverse();

    // Speeds that carry the weight with no moment, from the force column of the inverse. For four
    // equal rotors pushing straight up with coefficient a, the entry is -1 / (4 * a); 0.4 kg and a
    // = 1e-8 give sqrt(0.981 / 1e-8), about 9900 rpm.
    Eigen::Vector4f hover;
    for (int i = 0; i < mixMotors; ++i)
        hover[i] = std::sqrt(p.mass * mixingInverse(i, 0) * -9.81f);
    *output.wff = hover;

    // The slope of a * w * w at hover is 2 * a * w, so this matrix maps small speed changes to
    // force and angular acceleration.
    buildDemixMatrices(linearised, 2.0f * a.cwiseProduct(hover), 2.0f * b.cwiseProduct(hover));
    // Inertia is added before inverting because the new speeds cause both the aerodynamic effect
    // and the rotor reaction; compute supplies the part due to the previous speeds.
    demix = (linearised + inertia).inverse();
    // The column order must match the contributions filled in compute: force, x, y, force, z,
    // force. saturate rebuilds a trimmed contribution from these columns.
    directions << demix.col(0), demix.col(1), demix.col(2), demix.col(0), demix.col(3),
        demix.col(0);
    *output.w2u = linearised;
    *output.dw2u = inertia;
}

void QuadMixRPMController::reset()
{
    Eigen::VectorXf &command = *output.motorsCommandsRPM;
    if (command.size() < mixMotors)
        command.resize(mixMotors);
    // Writes the first four entries only; a longer vector keeps its size here, while compute
    // shrinks it to four.
    command.head<mixMotors>() = fromArray(config.motorsParameters->motorsRpmMin);
}

void QuadMixRPMController::compute()
{
    const MotorsParameters &p = *config.motorsParameters;
    const Eigen::Vector4f minimum = fromArray(p.motorsRpmMin);
    Eigen::Vector3f acceleration = *input.controllerAngularAccelerationRef;
    if (rotorInertia) {
        // A previous command below the minimum speed counts as the minimum, so the reaction is not
        // computed from a speed under idle.
        lastCommand = lastCommand.cwiseMax(minimum);
        // The reaction depends on new minus previous speed. Moving the previous part to this side
        // leaves demix to solve for the new speeds directly.
        acceleration += inertia.bottomRows<3>() * lastCommand;
    }

    const float ff = *input.controller_motor_cmd_ff;
    const float ffc = *input.controller_motor_cmd_ff_compensated;
    const float h = *input.controller_motor_cmd_height_compensated;
    // Rolling can start before any take-off has reset the vertical model: an unset gamma
    // stands for the inverse mass that the reset would give.
    float gamma = *input.estimatorVerticalModelGamma;
    // The negated comparison also catches NaN, and isfinite adds infinity; either would otherwise
    // spread into the vertical contributions.
    if (!(gamma > 0.0f) || !std::isfinite(gamma))
        gamma = 1.0f / p.mass;
    for (int i = 0; i < mixMotors; ++i) {
        // Base speed from the squared-speed model; with ff = 9.81 and gamma = 1 / mass it equals
        // the hover speed from init. The other columns are linear corrections added to it.
        contributions(i, 0) = std::sqrt(-ff * mixingInverse(i, 0) / gamma);
        contributions(i, 1) = acceleration.x() * demix(i, 1);
        contributions(i, 2) = acceleration.y() * demix(i, 2);
        // Upward demands are positive but the force row points down, hence ff - ffc here and -h
        // below. With ff = 9.8 and ffc = 10.3 the factor is -0.5, which speeds up motors whose
        // demix entry is negative.
        contributions(i, 3) = (ff - ffc) * demix(i, 0) / gamma;
        contributions(i, 4) = acceleration.z() * demix(i, 3);
        contributions(i, 5) = -h * demix(i, 0) / gamma;
    }

    const Eigen::VectorXf &reachable = *input.saturationMaxCommandRPM;
    Eigen::Vector4f maximum;
    // A motor without an entry in saturationMaxCommandRPM gets a maximum of 0.
    for (int i = 0; i < mixMotors; ++i)
        maximum[i] = i < reachable.size() ? reachable[i] : 0.0f;
    // Edits contributions in place, so the sums below have to come after it.
    const bool saturated = saturate(maximum);

    for (int i = 0; i < mixMotors; ++i) {
        float w = contributions(i, 0);
        for (int k = 1; k < 6; ++k)
            w += contributions(i, k);
        // Stored after saturation, since the next reaction term must start from the speed actually
        // commanded.
        lastCommand[i] = w;
    }
    Eigen::VectorXf &command = *output.motorsCommandsRPM;
    if (command.size() != mixMotors)
        command.resize(mixMotors);
    command = lastCommand;
    *output.commandsAreSaturated = saturated;
}

// Visits the motors in turn and trims column k, from the height term in 5 towards the base speed
// in 0, so lower columns are kept longest. Returns true if any motor needed more than a plain
// pass.
bool QuadMixRPMController::saturate(const Eigen::Vector4f &maximum)
{
    const MotorsParameters &p = *config.motorsParameters;
    const float margin = p.rpmErrorMargin;
    int m = 0, k = 5, iterations = 0, withinCount = 0;
    bool pending = false, lastAdjusted = false, saturated = false;
    for (;;) {
        // Ends after four motors in a row pass with nothing deferred; any change to a column
        // restarts the count because it moves the other motors too.
        if (!pending && !lastAdjusted && withinCount > 3)
            break;
        // At most 100 passes, after which the contributions are used as they stand. The test on k
        // must come before column k is read, as Drop can take it below zero.
        if (iterations > 99 || k < 0)
            break;
        if (pending && withinCount == 4) {
            // A full round could not be settled with this column, so the next lower one is tried.
            // The test on k has already run in this pass, so column 0 has to stop here.
            if (k == 0)
                break;
            withinCount = 0;
            k--;
            pending = false;
        }
        float w = contributions(m, 0);
        for (int j = 1; j < 6; ++j)
            w += contributions(m, j);
        const float max = maximum[m], min = p.motorsRpmMin[m];
        // The margin decides only whether to act; a correction aims at the limit itself. With a
        // maximum of 11000 and a margin of 50, 11040 passes while 11100 is brought to 11000.
        const bool over = max + margin < w;
        const bool under = min - margin > w;
        const float ck = contributions(m, k);

        enum class Action { Within, Scale, Defer, Drop } action;
        float excess = 0.0f;
        if (!over && !under) {
            action = Action::Within;
        } else if (over && ck > 0.0f && w - max < ck) {
            action = Action::Scale;
            excess = w - max;
        } else if (over && under) {
            // Both tests hold only if the maximum lies more than two margins below the minimum.
            // The excess is then measured from the maximum, so that limit takes precedence.
            action = ck < 0.0f ? Action::Scale : ck > 0.0f ? Action::Defer : Action::Drop;
            excess = w - max;
        } else if (over) {
            // A negative share already slows this motor, so cutting it would make things worse and
            // a lower column must help. A positive share that is too small, or zero, is dropped.
            action = ck < 0.0f ? Action::Defer : Action::Drop;
        } else if (ck < 0.0f && w - min > ck) {
            // The mirror case: w = 2800, minimum 3000 and ck = -500 give an excess of -200, so the
            // share becomes -300 and the motor reaches 3000.
            action = Action::Scale;
            excess = w - min;
        } else {
            action = ck > 0.0f ? Action::Defer : Action::Drop;
        }

        switch (action) {
        case Action::Within:
            m = (m + 1) % mixMotors;
            withinCount++;
            lastAdjusted = false;
            break;
        case Action::Scale: {
            // Along its own direction, so that motor m lands on its limit.
            const float f = (ck - excess) / directions(m, k);
            // With w = 11300, maximum 11000 and ck = 500, motor m keeps 200 of its share. The
            // whole column follows its direction, so the balance between motors for that axis is
            // preserved.
            contributions.col(k) = f * directions.col(k);
            m = (m + 1) % mixMotors;
            withinCount = 0;
            pending = false;
            lastAdjusted = true;
            saturated = true;
            break;
        }
        case Action::Drop:
            // m stays put, so the same motor is tested again with the next lower column.
            contributions.col(k).setZero();
            k--;
            withinCount = 0;
            lastAdjusted = true;
            saturated = true;
            break;
        case Action::Defer:
            m = (m + 1) % mixMotors;
            // A deferred motor counts towards the round, so the other three are still visited
            // before k moves down.
            withinCount++;
            pending = true;
            lastAdjusted = true;
            saturated = true;
            break;
        }
        iterations++;
    }
    return saturated;
}

} // namespace Nimbral
