/*
 * Runs the motors on a collective command that rises with time, with the angular acceleration
 * reference held at zero. Entry puts the data and the estimator in their flying condition; the run
 * ends on a debug byte from the client, or in an emergency on too much angle.
 */
#include "control_state_cem_fake.h"

#include "estimator_manager_impl.h"
#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsCemFake = 0x1;
constexpr double feedforwardRamp = 100.0; // per second
constexpr float feedforwardMax = 210.0f;
// The debug byte that ends the run: the character b.
constexpr signed char cemDone = 98;

} // namespace

void ControlStateCEMFake::onEnter()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    // Cleared so that a byte left from an earlier run does not end this one at its first step.
    data.client_debug_data3.value = 0;
    data.controller_takeoff_detected = false;
    HAL_motor_command_set_type(&data.command->command, MOTORS_RUNNING);
    Singleton<EstimatorManagerImpl>::get()->postEvent(ESTIMATOR_FLYING);
    cemTime = 0.0f;
    cemFeedforward = 0.0f;
    data.controller_is_flying = true;
    data.command->HAL_leds_command |= ledsCemFake;
    requestUltrasound(*data.command, HAL_US_CMD_START);
    if (StateBlocks *blocks = stateBlocks())
        blocks->helpers.baro.setTakeoffReference();
}

void ControlStateCEMFake::update()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    data.controllerAngularAccelerationRef.setZero();
    data.controller_motor_cmd_height_compensated = 0.0f;
    // Uses the value worked out in the previous step, so the first step commands zero.
    data.controller_motor_cmd_ff_compensated = cemFeedforward;
    cemTime = addStep(cemTime);
    // The ramp gives 100 after 1 s, reaches 210 after 2.1 s and stays there.
    cemFeedforward = Nimbral::Utils::saturateSymmetric(
        static_cast<float>(static_cast<double>(cemTime) * feedforwardRamp), feedforwardMax);
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->mixRPM.compute();
        blocks->pwm.compute();
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Too much angle detected");
    }
    if (data.client_debug_data3.value == cemDone)
        fsm->postEvent(controller::EVT_CEM_FAKE_DONE);
}

void ControlStateCEMFake::onExit() {}

} // namespace Mirel
