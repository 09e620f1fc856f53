// The controllers bound over the engine's own run-time data: every name they share with the
// engine must have the engine's type, or the engine would end at start-up.
#include "aquilo_controller.h"
#include "aquilo_mix_rpm_controller.h"
#include "demo_anim_ref_controller.h"
#include "demo_trajectory_ref_controller.h"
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

#include "engine_legacy_store.h"

#include <gtest/gtest.h>

namespace
{

// Binding takes place in the constructors, so the test builds the controllers over one engine
// store, then checks the error count and compares some bound pointers with the addresses of the
// engine's own fields. An equal address means that the block works on the engine's memory and not
// on a copy.
TEST(ControllersEngineBinding, TheControllersBindTheEnginesRunTimeDataWithItsTypes)
{
    // Declared first, so it is destroyed last and outlives the controllers that point into its
    // data.
    EngineLegacyStore engine;
    DataManager &store = engine.store;
    const auto blockNode = EngineLegacyStore::blockNode;

    Nimbral::QuadQuaternionLoopController loop(store, blockNode("QuadQuaternionLoopController"));
    Nimbral::QuadMixRPMController mix(store, blockNode("QuadMixRPMController"));
    Nimbral::QuadAngleInputController input(store, blockNode("QuadAngleInputController"));
    // This controller and the event detection one also take the result of an initFunctions() call;
    // the node name here, AngleRef, differs from the class name.
    Nimbral::QuadAngleRefController reference(store, blockNode("AngleRef"),
                                              Nimbral::droneAngleRef::initFunctions());
    Nimbral::QuadHeightRefController height(store, blockNode("QuadHeightRefController"));
    Nimbral::QuadSpeedLoopController speed(store, blockNode("QuadSpeedLoopController"));
    Nimbral::QuadBrushMotorPWMController pwm(store, blockNode("QuadBrushMotorPWMController"));
    Nimbral::QuadAngleFeedforwardController feedforward(
        store, blockNode("QuadAngleFeedforwardController"));
    Nimbral::AquiloController aquilo(store, blockNode("AquiloController"));
    Nimbral::AquiloMixRPMController aquiloMix(store, blockNode("AquiloMixRPMController"));
    Nimbral::DemoAnimRefController animation(store, blockNode("DemoAnimRefController"));
    Nimbral::DemoTrajectoryRefController trajectory(store,
                                                    blockNode("DemoTrajectoryRefController"));
    Nimbral::QuadEventDetectionController events(store, blockNode("QuadEventDetectionController"),
                                                 Nimbral::eventDetectRawSensors::initFunctions());
    Nimbral::QuadPositionLoopController position(store, blockNode("QuadPositionLoopController"));
    // Only here, after the last constructor, does the count cover the whole set.
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(position.input.controllerJerkNEDRef, &engine.data->controllerJerkNEDRef);
    EXPECT_EQ(position.output.controllerAngularRatesInput,
              &engine.data->controllerAngularRatesInput);
    EXPECT_EQ(pwm.input.vbat_V, &engine.sample.HAL_vbat_SI.vbat_V);
    // Input and output share one address, so a value the block writes is also what it reads
    // through its input.
    EXPECT_EQ(height.output.controllerHeightInput, height.input.controllerHeightInput);
    // Compared as untyped addresses, since the engine keeps this flag in a member named value
    // inside a wrapper.
    EXPECT_EQ(static_cast<const void *>(animation.input.state_control_anim_script),
              static_cast<const void *>(&engine.data->state_control_anim_script.value));
    // Reads through the bound pointer, so the vector of motor commands must already have its four
    // entries after binding.
    EXPECT_EQ(aquiloMix.output.motorsCommandsPWM->size(), 4);
    EXPECT_EQ(static_cast<const void *>(reference.output.controllerAttitudeQuaternionRef),
              static_cast<const void *>(&engine.data->controllerAttitudeQuaternionRef));
}

} // namespace
