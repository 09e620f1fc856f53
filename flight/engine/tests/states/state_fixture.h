// The real managers and control machine over the shipped configuration, with the stub blocks
// that trace every operation a state calls on them.
#pragma once

#include "manager_fixture.h"
#include "trace_stubs.h"

#include <functional>
#include <string>
#include <vector>

class StateTest : public ManagerTest
{
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        sample.HAL_BLDC_result.motors_running = 1;
        traceStubs::trace().clear();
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
};

using Trace = std::vector<std::string>;
using Events = std::vector<int32_t>;
