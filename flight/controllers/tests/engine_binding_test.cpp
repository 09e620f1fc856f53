// The controllers bound over the engine's own run-time data: every name they share with the
// engine must have the engine's type, or the engine would end at start-up.
#include "quad_angle_input_controller.h"
#include "quad_angle_ref_controller.h"
#include "quad_mix_rpm_controller.h"
#include "quad_quaternion_loop_controller.h"

#include "engine_legacy_store.h"

#include <gtest/gtest.h>

namespace
{

TEST(ControllersEngineBinding, TheControllersBindTheEnginesRunTimeDataWithItsTypes)
{
    EngineLegacyStore engine;
    DataManager &store = engine.store;
    const auto blockNode = EngineLegacyStore::blockNode;

    Nimbral::QuadQuaternionLoopController loop(store, blockNode("QuadQuaternionLoopController"));
    Nimbral::QuadMixRPMController mix(store, blockNode("QuadMixRPMController"));
    Nimbral::QuadAngleInputController input(store, blockNode("QuadAngleInputController"));
    Nimbral::QuadAngleRefController reference(store, blockNode("AngleRef"),
                                              Nimbral::droneAngleRef::initFunctions());
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(static_cast<const void *>(reference.output.controllerAttitudeQuaternionRef),
              static_cast<const void *>(&engine.data->controllerAttitudeQuaternionRef));
}

} // namespace
