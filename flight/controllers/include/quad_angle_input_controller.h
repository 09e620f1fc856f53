// Turns the pilot's set-points into the attitude inputs of the reference generator: the tilt
// input, the yaw angle input and the yaw-rate input, through a dozen operations that each
// control state calls in its own order.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

// Gives the attitude-input operations read-only pointers to pilot commands, estimates and
// references, and writable pointers to the inputs they build. The operations return nothing: each
// leaves its result in these records or in the private members, where the next one finds it, so
// the call order is part of the result. QuadAngleRefController reads the tilt, rate and
// acceleration inputs under the same names, so a step's operations have to come before its
// compute() to take effect in that step.
struct QuadAngleInputControllerRecords {
    struct Input {
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        // Also in Output, as are the angular-rate input and headingOffset, so an operation can
        // build on what an earlier call or another block wrote. QuadPositionLoopController, for
        // one, writes x and y of the tilt and rate inputs and leaves z.
        const Eigen::Vector3f *controllerTiltYawAnglesInput;
        const Eigen::Vector3f *controllerTiltYawAnglesRef;
        const Eigen::Vector3f *controllerAngularRatesInput;
        const float *controllerAngularRateRefZNED;
        const Eigen::Vector3f *estimator_drone_position_m;
        const Eigen::Vector3f *estimatorSpeedNED_m_s;
        const Eigen::Vector3f *controllerAccelerationNEDRef;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const float *usr_cmd_pitch;
        const float *usr_cmd_roll;
        const float *usr_cmd_yaw;
        const float *estimator_psi_discontinuity;
        const Eigen::Vector3f *estimator_v_horz_m_s;
        const Eigen::Vector3f *estimatorWind;
        // An output of QuadMixRPMController, at the far end of the chain that starts with these
        // inputs, so before that block runs it still tells of an earlier step.
        const bool *commandsAreSaturated;
        const Eigen::Vector2f *vectorDistFromHome_m;
        const float *yawFromNavigation;
        const float *headingOffset;
    };
    struct Output {
        Eigen::Vector3f *controllerEulerAnglesInput;
        Eigen::Vector3f *controllerTiltYawAnglesInput;
        Eigen::Vector3f *controllerAngularRatesInput;
        Eigen::Vector3f *controllerAngularAccelerationInput;
        float *headingOffset;
    };
    struct Config {
        const float *Cx;
        const float *Cy;
        // The coefficient vectors have a run-time length, so the filter order comes from the
        // configuration and not from the type.
        const Eigen::VectorXf *userCommandFilterB;
        const Eigen::VectorXf *userCommandFilterA;
        const Eigen::Vector2f *angleRefMax;
        const Eigen::Vector2f *angleRefMaxUser;
        const float *angleSaturationSpeed;
        const float *angleDesaturationSpeed;
        const float *angleSaturatedMin;
        const float *speedMinForAngleSaturation;
        const float *adcTs;
        const float *navMaxRotationSpeedRad_s;
        const float *distanceMinForLookAt;
        const float *verticalAngleForLookAt;
        const float *swipeRotationSpeed;
        const float *headingValidationThresholdRad;
        const ControlGainsPID *ctrlGainCylinderRestriction;
        const Eigen::Vector3f *tiltYGearBoxPlaneMode;
        const int32_t *gearBoxState;
        const float *tiltYOffsetPlaneMode;
        const float *bankingAngleForMaxRInput;
        const float *barrelRollRotationSpeed;
        const Eigen::VectorXf *yawRateLookAtFilterB;
        const Eigen::VectorXf *yawRateLookAtFilterA;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadAngleInputController : public AlgorithmBlock<QuadAngleInputControllerRecords>
{
  public:
    QuadAngleInputController(DataManager &store, const Node &node);

    // Input attitude from the estimate; every filter rebuilt from the configuration and seeded.
    void reset();
    // Roll comes first, then pitch. Both are plain floats, so a call with the two swapped still
    // compiles and puts each angle on the other axis.
    void resetForTakeoff(float roll, float pitch);
    void resetTiltInput(float roll, float pitch);
    void resetUserCommandFilters();
    void computeTiltFromUserCommand();
    void computeRollingInput();
    void addBankedTurn(bool onX, bool onY);
    void compensateWind();
    void saturateTiltInput();
    void computeYawFromUserCommand();
    void applyHeadingOffset();
    void updateHeadingOffset();
    void holdCurrentYaw();
    // The position loop leaves z of the rate input alone, so a yaw rate written there stays until
    // another operation replaces or clears it.
    void clearYawRateInput();

  private:
    // Each signal has its own filter because a recursive filter carries past samples: one shared
    // by roll and pitch would mix the two commands.
    DigitalFilter rollFilter;
    DigitalFilter pitchFilter;
    DigitalFilter yawRateFilter;
    DigitalFilter lookAtYawRateFilter;
    float headingOffsetRate = 0.0f;
};

} // namespace Nimbral
