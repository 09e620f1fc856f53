// The blocks of the three managers that the control and estimator states drive. The engine
// manager hands them over once it has built the managers; before that a state runs its
// selections and checks but no chain.
#pragma once

#include "block_hand_over.h"
#include "controller_blocks.h"
#include "estimator_blocks.h"
#include "helper_blocks.h"

namespace Mirel
{

struct StateBlocks {
    StateBlocks(ControllerBlocks &controllers, EstimatorBlocks &estimators, HelperBlocks &helpers);

    // The controller manager's.
    Nimbral::QuadAngleInputController &angleInput;
    Nimbral::QuadAngleRefController &angleRef;
    Nimbral::QuadQuaternionLoopController &quaternionLoop;
    Nimbral::QuadMixRPMController &mixRPM;
    Nimbral::QuadAngleFeedforwardController &angleFeedforward;
    Nimbral::QuadSpeedLoopController &speedLoop;
    Nimbral::QuadPositionLoopController &positionLoop;
    Nimbral::DemoTrajectoryRefController &demoTrajectory;
    Nimbral::DemoAnimRefController &demoAnimation;
    Nimbral::QuadHeightRefController &heightRef;
    Nimbral::HeightLoopController &heightLoop;
    Nimbral::QuadBrushMotorPWMController &pwm;
    Nimbral::QuadEventDetectionController &eventDetection;
    Nimbral::AquiloController &aquilo;
    Nimbral::AquiloMixRPMController &aquiloMix;
    // The estimator manager's.
    Nimbral::AnglesEstimator &angles;
    Nimbral::VerticalModelEstimator &verticalModel;
    Nimbral::BrushMotorModelEstimator &brushMotorModel;
    // All eight, for the estimator states.
    EstimatorBlocks &estimators;
    // The helper manager's.
    Nimbral::SharedEventDetection &sharedEventDetection;
    // All six, for the estimator states and the barometer's take-off reference.
    HelperBlocks &helpers;
};

} // namespace Mirel
