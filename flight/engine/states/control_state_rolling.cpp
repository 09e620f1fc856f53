/*
 * Drives the drone on its wheels: the user's commands become rolling and yaw inputs, the
 * quaternion loop follows them, and a dedicated rolling command takes the place of height control.
 * It runs until the user's flag returns to zero.
 */
#include "control_state_rolling.h"

#include "flight_state_helpers.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsRolling = 0x2;

} // namespace

void ControlStateRolling::onEnter()
{
    HAL_command_t &command = *Singleton<DataImpl>::get()->command;
    // The landed state leaves the motor command at stopped, so it must be set to running before
    // the motors are driven.
    HAL_motor_command_set_type(&command.command, MOTORS_RUNNING);
    NIMBRAL_LOG(LOG_INFO, "Rolling entry");
    // The whole word: the patterns asked by earlier states are dropped.
    command.HAL_leds_command = ledsRolling;
    ConfigManager &config = *ConfigManager::get();
    config.gainsQuaternion = config.gainsQuaternionSet.select("Rolling");
}

// No detection leads out of Rolling: only the user's flag does.
void ControlStateRolling::update()
{
    StateBlocks *blocks = stateBlocks();
    if (blocks) {
        blocks->angleInput.computeRollingInput();
        blocks->angleInput.computeYawFromUserCommand();
        blocks->angleRef.compute();
    }
    // Cleared on every step just before the quaternion loop runs, so a reset request set earlier
    // cannot wipe its integral here.
    ConfigManager::get()->quatControlResetIntegral = false;
    if (blocks) {
        blocks->quaternionLoop.compute();
        blocks->heightLoop.computeRollingCommand();
        driveMotors(*blocks);
    }
    if (Singleton<DataImpl>::get()->usr_cmd_flag == 0)
        fsm->postEvent(controller::EVT_ROLLING_END);
}

void ControlStateRolling::onExit()
{
    NIMBRAL_LOG(LOG_INFO, "Rolling exit");
}

} // namespace Mirel
