// The blocks of the controller and estimator managers that the control states drive. The
// managers hand them over once they have built them; before that a state runs its selections
// and checks but no chain.
#pragma once

#include "angles_estimator.h"
#include "brush_motor_model_estimator.h"
#include "demo_anim_ref_controller.h"
#include "demo_trajectory_ref_controller.h"
#include "height_loop_controller.h"
#include "quad_angle_feedforward_controller.h"
#include "quad_angle_input_controller.h"
#include "quad_angle_ref_controller.h"
#include "quad_brush_motor_pwm_controller.h"
#include "quad_event_detection_controller.h"
#include "quad_height_ref_controller.h"
#include "quad_mix_rpm_controller.h"
#include "quad_quaternion_loop_controller.h"
#include "sensor_baro_processing.h"
#include "shared_event_detection.h"
#include "vertical_model_estimator.h"

namespace Mirel
{

struct StateBlocks {
    // The controller manager's.
    Nimbral::QuadAngleInputController &angleInput;
    Nimbral::QuadAngleRefController &angleRef;
    Nimbral::QuadQuaternionLoopController &quaternionLoop;
    Nimbral::QuadMixRPMController &mixRPM;
    Nimbral::QuadAngleFeedforwardController &angleFeedforward;
    Nimbral::QuadHeightRefController &heightRef;
    Nimbral::HeightLoopController &heightLoop;
    Nimbral::QuadBrushMotorPWMController &brushMotorPWM;
    Nimbral::QuadEventDetectionController &eventDetection;
    Nimbral::DemoTrajectoryRefController &demoTrajectory;
    Nimbral::DemoAnimRefController &demoAnim;
    // The estimator manager's.
    Nimbral::AnglesEstimator &angles;
    Nimbral::VerticalModelEstimator &verticalModel;
    Nimbral::BrushMotorModelEstimator &brushMotorModel;
    // The helper manager's.
    Nimbral::SharedEventDetection &sharedEventDetection;
    Nimbral::SensorBaroProcessing &barometer;
};

// Null until the managers have handed their blocks over.
StateBlocks *stateBlocks();
// Called once on the thread that builds the engine, before the control machine starts.
void setStateBlocks(StateBlocks *blocks);

} // namespace Mirel
