// The real managers and control machine over the shipped configuration, with stub blocks that
// trace every operation a state calls on them.
#pragma once

#include "manager_fixture.h"
#include "state_blocks.h"
#include "trace_stubs.h"

#include <functional>
#include <string>
#include <vector>

class StateTest : public ManagerTest
{
  protected:
    void SetUp() override
    {
        Mirel::setStateBlocks(&blocks);
        ManagerTest::SetUp();
        sample.HAL_BLDC_result.motors_running = 1;
        traceStubs::trace().clear();
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        Mirel::setStateBlocks(nullptr);
    }

    // The block operations that one phase of a state called, in order.
    static std::vector<std::string> traceOf(const std::function<void()> &phase)
    {
        traceStubs::trace().clear();
        phase();
        return traceStubs::trace();
    }

    // The machine sits in the state, and its entry has run.
    void enterState(Mirel::ControlState &state)
    {
        enter(state);
        state.onEnter();
        controller->fsm.eventQueue.clear();
        estimator->fsm.eventQueue.clear();
        qlog_record_clear();
    }

    // The control events waiting for the next step, in posting order.
    std::vector<int32_t> posted() const
    {
        return {controller->fsm.eventQueue.begin(), controller->fsm.eventQueue.end()};
    }
    std::vector<int32_t> postedToEstimator() const
    {
        return {estimator->fsm.eventQueue.begin(), estimator->fsm.eventQueue.end()};
    }

    static Node node(const char *name) { return {name, NodeRole::Internal, LinkType::Synchronous}; }

    DataManager store;
    Nimbral::QuadAngleInputController angleInput{store, node("QuadAngleInputController")};
    Nimbral::QuadAngleRefController angleRef{store, node("QuadAngleRefController"), {}};
    Nimbral::QuadQuaternionLoopController quaternionLoop{store, node("QuadQuaternionLoop")};
    Nimbral::QuadMixRPMController mixRPM{store, node("QuadMixRPMController")};
    Nimbral::QuadAngleFeedforwardController angleFeedforward{
        store, node("QuadAngleFeedforwardController")};
    Nimbral::QuadHeightRefController heightRef{store, node("QuadHeightRefController")};
    Nimbral::HeightLoopController heightLoop{store, node("HeightLoopController")};
    Nimbral::QuadBrushMotorPWMController brushMotorPWM{store, node("QuadBrushMotorPWMController")};
    Nimbral::QuadEventDetectionController eventDetection{
        store, node("QuadEventDetectionController"), {}};
    Nimbral::DemoTrajectoryRefController demoTrajectory{store, node("DemoTrajectoryRefController")};
    Nimbral::DemoAnimRefController demoAnim{store, node("DemoAnimRefController")};
    Nimbral::AnglesEstimator angles{store, node("AnglesEstimator")};
    Nimbral::VerticalModelEstimator verticalModel{store, node("VerticalModelEstimator")};
    Nimbral::BrushMotorModelEstimator brushMotorModel{store, node("BrushMotorModelEstimator")};
    Nimbral::SharedEventDetection sharedEventDetection{store, node("SharedEventDetection")};
    Nimbral::SensorBaroProcessing barometer{store, node("SensorBaroProcessing")};
    Mirel::StateBlocks blocks{
        angleInput, angleRef,   quaternionLoop, mixRPM,          angleFeedforward,
        heightRef,  heightLoop, brushMotorPWM,  eventDetection,  demoTrajectory,
        demoAnim,   angles,     verticalModel,  brushMotorModel, sharedEventDetection,
        barometer};
};

using Trace = std::vector<std::string>;
using Events = std::vector<int32_t>;
