/*
 * Holds the control blocks in their reset state, with the motor command set to braking, until the
 * engine reports that it is initialised.
 */
#include "control_state_init.h"

#include "mirel_data_impl.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsInit = 0x2;

} // namespace

void ControlStateInit::onEnter()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->mixRPM.reset();
        blocks->pwm.reset();
        blocks->brushMotorModel.reset();
    }
    HAL_command_t &command = *Singleton<DataImpl>::get()->command;
    HAL_motor_command_set_type(&command.command, MOTORS_BRAKING);
    command.HAL_leds_command |= ledsInit;
}

void ControlStateInit::update()
{
    // The resets are repeated on every update, so no integral or reference can build up while
    // waiting. The event is posted on each update for which the ready flag is set.
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->mixRPM.reset();
        blocks->angleInput.reset();
        blocks->angleRef.reset();
        blocks->quaternionLoop.reset();
        blocks->heightLoop.reset();
        blocks->heightRef.reset();
        blocks->speedLoop.resetIntegral();
    }
    if (Singleton<DataImpl>::get()->nimbral_init_ok)
        fsm->postEvent(controller::EVT_INIT_DONE);
}

void ControlStateInit::onExit() {}

} // namespace Mirel
