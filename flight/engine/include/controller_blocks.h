// The controllers the controller manager owns, built in this order over the engine's data store.
#pragma once

#include "estimator_blocks.h"

#include "aquilo_controller.h"
#include "aquilo_mix_rpm_controller.h"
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
#include "quad_position_loop_controller.h"
#include "quad_quaternion_loop_controller.h"
#include "quad_speed_loop_controller.h"

namespace Mirel
{

// Keeps the controllers as direct members, so one object creates and destroys them all together.
// Each is handed the same store and a node of its own from blockNode, and each binds its data
// through that store. The struct has no step function: whoever owns it calls the blocks and
// decides their running order, which is independent of the order they are built in.
struct ControllerBlocks {
    // C++ initialises members in the order they are declared below, whatever the order of this
    // list, so keep the two alike. angleRef and eventDetection also take the result of an
    // initFunctions() call, which runs during construction, just before that block is built.
    explicit ControllerBlocks(DataManager &store)
        : quaternionLoop(store, blockNode("QuadQuaternionLoopController")),
          angleFeedforward(store, blockNode("QuadAngleFeedforwardController")),
          speedLoop(store, blockNode("QuadSpeedLoopController")),
          demoTrajectory(store, blockNode("DemoTrajectoryRefController")),
          demoAnimation(store, blockNode("DemoAnimRefController")),
          positionLoop(store, blockNode("QuadPositionLoopController")),
          heightLoop(store, blockNode("HeightLoopController")),
          mixRPM(store, blockNode("QuadMixRPMController")),
          pwm(store, blockNode("QuadBrushMotorPWMController")),
          angleInput(store, blockNode("QuadAngleInputController")),
          angleRef(store, blockNode("AngleRef"), Nimbral::droneAngleRef::initFunctions()),
          heightRef(store, blockNode("QuadHeightRefController")),
          eventDetection(store, blockNode("QuadEventDetectionController"),
                         Nimbral::eventDetectRawSensors::initFunctions()),
          aquilo(store, blockNode("AquiloController")),
          aquiloMix(store, blockNode("AquiloMixRPMController"))
    {
    }

    // Moving a declaration changes when that block is built over the store; destruction runs in
    // the reverse order.
    Nimbral::QuadQuaternionLoopController quaternionLoop;
    Nimbral::QuadAngleFeedforwardController angleFeedforward;
    Nimbral::QuadSpeedLoopController speedLoop;
    Nimbral::DemoTrajectoryRefController demoTrajectory;
    Nimbral::DemoAnimRefController demoAnimation;
    Nimbral::QuadPositionLoopController positionLoop;
    Nimbral::HeightLoopController heightLoop;
    Nimbral::QuadMixRPMController mixRPM;
    Nimbral::QuadBrushMotorPWMController pwm;
    Nimbral::QuadAngleInputController angleInput;
    // Its node is named "AngleRef", not after its class as the other nodes here are, so a search
    // by class name misses it.
    Nimbral::QuadAngleRefController angleRef;
    Nimbral::QuadHeightRefController heightRef;
    Nimbral::QuadEventDetectionController eventDetection;
    Nimbral::AquiloController aquilo;
    Nimbral::AquiloMixRPMController aquiloMix;
};

} // namespace Mirel
