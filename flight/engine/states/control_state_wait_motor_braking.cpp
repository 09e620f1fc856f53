/*
 * Brakes the motors and holds the control machine here until a minimum time has passed and the
 * motor status satisfies motorsBraking(). Entry also lowers controller_is_flying, which sends the
 * flying estimator state to its on-ground height branch.
 */
#include "control_state_wait_motor_braking.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void ControlStateWaitMotorBraking::onEnter()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    HAL_motor_command_set_type(&data.command->command, MOTORS_BRAKING);
    StateBlocks *blocks = stateBlocks();
    if (blocks) {
        blocks->mixRPM.reset();
        blocks->pwm.reset();
        blocks->brushMotorModel.reset();
    }
    data.controller_is_flying = false;
    if (blocks)
        blocks->verticalModel.setEstimationEnabled(false);
    NIMBRAL_LOG(LOG_INFO, "Wait motor braking entry");
    brakingTime = 0.0f;
}

void ControlStateWaitMotorBraking::update()
{
    const ConfigManager &config = *ConfigManager::get();
    // The comparison is strict and the step that crosses the limit only counts, so the motor
    // status is first read one update later. From then on the time stands still and the status is
    // tested at each update.
    if (brakingTime > config.motorBrakingMinDuration) {
        if (motorsBraking(Singleton<DataImpl>::get()->acquisition->HAL_BLDC_result))
            fsm->postEvent(controller::EVT_MOTORS_BRAKED);
    } else {
        brakingTime += config.adcTs;
    }
}

void ControlStateWaitMotorBraking::onExit() {}

} // namespace Mirel
