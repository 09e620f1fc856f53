// The attitude chain closed on a rigid body whose angular acceleration is the command: the
// estimator on a synthetic IMU, the angle input, the attitude reference and the attitude loop.
#include "angles_estimator.h"
#include "quad_angle_input_controller.h"
#include "quad_angle_ref_controller.h"
#include "quad_quaternion_loop_controller.h"
#include "sensor_gyro_acc_processing.h"

#include "attitude_stream.h"
#include "block_test_fixture.h"
#include "board_tree.h"
#include "math_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using Eigen::Vector3f;

// The parameters exist before any block is built, as the engine declares them.
class ClosedLoopParameters : public BlockTest
{
  protected:
    ClosedLoopParameters()
    {
        // Filters that pass their input through.
        const Eigen::VectorXf pass = coefficients({1.0f, 0.0f});
        for (const char *name :
             {"filterImuBCoef", "filterImuACoef", "userCommandFilterB", "userCommandFilterA",
              "yawRateLookAtFilterB", "yawRateLookAtFilterA"})
            param<Eigen::VectorXf>(name) = pass;
        param<std::string>("pathToAccBiasFile") = "/data/acc_bias.bin";
        param<float>("imu_fusion_acc_gain") = 2.0f;
        param<float>("threshold_gyro_filter_for_flip") = 3.0f;
        param<float>("maxAccDiffForFusion") = 0.2f;

        // Both angle limits lie well above the 10 degree target of about 0.175 rad, so the step is
        // not clipped.
        param<Eigen::Vector2f>("angleRefMaxUser") = {0.5f, 0.5f};
        param<Eigen::Vector2f>("angleRefMax") = {0.6f, 0.6f};
        // adcTs and adcFs must remain reciprocals, 0.005 * 200 = 1, and must match the five 1 ms
        // substeps in step().
        param<float>("adcTs") = 0.005f;
        param<float>("adcFs") = 200.0f;

        param<float>("maxAngularRateRef") = 2.0f;
        param<float>("motorOmega0") = 60.0f;
        param<float>("motorSigma") = 0.8f;
        param<Vector3f>("gainQuatIdealModelTiltAngle").setConstant(7.5f);
        param<Vector3f>("gainQuatIdealModelTiltRate").setConstant(30.0f);
        param<Vector3f>("maxAngularJerkRefTilt").setConstant(1e5f);
        param<Eigen::Array3f>("maxAttitudeIdealCommand").setConstant(100.0f);
        param<Matrix6f>("idealModel_A_psi").setIdentity();
        param<float>("maxYawDiff") = 0.3f;
        param<float>("maxPsiRef") = 1.0f;
        param<float>("maxRRef") = 1.0f;
        param<float>("rpmMaxYawCommand") = 100.0f;

        ControlGainsQuaternion &g = param<ControlGainsQuaternion>("gainsQuaternion");
        // On a body that integrates the commanded acceleration twice, 400 and 40 give a natural
        // frequency of sqrt(400) = 20 rad/s and a damping ratio of 40 / (2 * 20) = 1, hence little
        // overshoot.
        g.phiKP = g.thetaKP = g.psiKP = 400.0f;
        g.phiKD = g.thetaKD = g.psiKD = 40.0f;
        param<Eigen::Array3f>("quatControlMaxIntegral").setConstant(10.0f);
        // A full 0.175 rad error times 400 asks for about 70, so the limit of 200 leaves the step
        // response linear.
        param<Eigen::Array3f>("rpmMaxAttitudeCommand").setConstant(200.0f);
        datum<uint32_t>("controller_current_state") = 7;
    }

    // Held in the base class, so it is built before the blocks of the derived fixture and
    // destroyed after them.
    testing_board::BoardTree board;
};

class ClosedAttitudeLoopTest : public ClosedLoopParameters
{
  protected:
    // One 5 ms step: the body moves under the last command, then the chain runs.
    void step()
    {
        // Feedback and trajectory feedforward add up to the body's acceleration. Both come from
        // the previous step, so the loop carries one step of delay, and the command stays constant
        // over the substeps.
        const Vector3f command = datum<Vector3f>("controllerAngularAccelerationRef") +
                                 datum<Vector3f>("controllerAngularAccTrajectoryRef");
        std::vector<Vector3f> gyro, acc;
        // Five 1 ms substeps make up one control period. The rate is updated before the attitude,
        // and the gyro and accelerometer samples are taken at the same instant, after the turn.
        for (int k = 0; k < 5; ++k) {
            rate += 0.001f * command;
            truth.turn(rate, 0.001f);
            gyro.push_back(rate);
            acc.push_back(truth.specificForce());
        }
        // From here the order follows the data: IMU samples, filters, estimate, angle input,
        // reference, attitude loop. A stage moved ahead of its source would work on values one
        // step old and add delay to the loop.
        setImu(gyro, acc);
        processing.filterGyroscope();
        processing.filterAccelerometer();
        estimator.compute();
        estimator.updateEulerAndRotation();
        input.computeTiltFromUserCommand();
        input.computeYawFromUserCommand();
        reference.compute();
        loop.compute();
    }

    // The true attitude and rate carry over between steps and between the two axes; nothing in the
    // test sets them back.
    AttitudeTruth truth;
    Vector3f rate = Vector3f::Zero();
    Nimbral::SensorGyroAccProcessing processing{store, blockNode("SensorGyroAccProcessing")};
    Nimbral::AnglesEstimator estimator{store, blockNode("AnglesEstimator")};
    Nimbral::QuadQuaternionLoopController loop{store, blockNode("QuadQuaternionLoopController")};
    Nimbral::QuadAngleInputController input{store, blockNode("QuadAngleInputController")};
    Nimbral::QuadAngleRefController reference{store, blockNode("AngleRef"),
                                              Nimbral::droneAngleRef::initFunctions()};
};

TEST_F(ClosedAttitudeLoopTest, ATenDegreeStepSettlesWithinHalfASecondWithLittleOvershoot)
{
    const float target = 10.0f * degrees;
    // On the ground: level, the chain reset every step.
    setImu(std::vector<Vector3f>(5, Vector3f::Zero()),
           std::vector<Vector3f>(5, truth.specificForce()));
    // The level IMU samples must already be set, because the filters and the attitude start from
    // them. loop.reset() also zeroes the feedback command, which the first step() reads before the
    // loop has computed one.
    processing.initAccFilter();
    processing.initGyroFilter();
    estimator.resetGyroBiasFilters();
    estimator.initAttitudeFromAccelerometer();
    input.reset();
    reference.reset();
    loop.reset();

    for (const char *axis : {"usr_cmd_roll", "usr_cmd_pitch"}) {
        SCOPED_TRACE(axis);
        // Both sticks return to zero first, so that a single axis is commanded in each pass.
        datum<float>("usr_cmd_roll") = 0.0f;
        datum<float>("usr_cmd_pitch") = 0.0f;
        datum<float>(axis) = target;
        // Roll is component 0 of the tilt and pitch component 1, which makes 1 - index the axis
        // that should stay still.
        const int index = std::string(axis) == "usr_cmd_roll" ? 0 : 1;
        float peak = 0.0f, lateError = 0.0f, otherAxis = 0.0f;
        // 300 steps of 5 ms cover 1.5 s, and step 100 falls at 0.5 s, from where the late error is
        // collected.
        for (int n = 1; n <= 300; ++n) {
            step();
            // Measured on the true attitude and not on the estimate, so an estimator error cannot
            // hide a tracking error.
            const Vector3f tilt = Nimbral::Utils::tiltYawFromQuaternion(truth.q);
            peak = std::fmax(peak, tilt[index]);
            if (n >= 100)
                lateError = std::fmax(lateError, std::fabs(tilt[index] - target));
            otherAxis = std::fmax(otherAxis, std::fabs(tilt[1 - index]));
        }
        // For the 10 degree target this allows a peak of 11.5 degrees, then 0.5 degrees of late
        // error and 0.5 degrees on the other axis.
        EXPECT_LT(peak, 1.15f * target);
        EXPECT_LT(lateError, 0.05f * target);
        EXPECT_LT(otherAxis, 0.05f * target);
        // Checked once, at the end of the 1.5 s: the estimate must still agree with the true
        // attitude after the manoeuvre.
        EXPECT_LT(
            attitudeError(truth.q, datum<Eigen::Quaternionf>("estimator_attitude_quaternion")),
            0.2f * degrees);
        // Back to level before the other axis.
        datum<float>(axis) = 0.0f;
        // Another 1.5 s lets the tilt decay; what remained would count as cross-axis error in the
        // next pass.
        for (int n = 0; n < 300; ++n)
            step();
    }
}

} // namespace
