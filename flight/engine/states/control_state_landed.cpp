/*
 * Keeps the drone at rest on the ground: the control blocks are reset and the motors commanded to
 * stop on every update. The user's flag together with the wheels accessory leads to rolling, and
 * the other accessory tested here leads to its own mode. Entry and exit switch the tilt limit
 * between its ground and default values.
 */
#include "control_state_landed.h"

#include "estimator_manager_impl.h"
#include "flight_state_helpers.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

#include <cmath>

namespace Mirel
{

namespace
{

constexpr int32_t ledsLanded = 0x100;

} // namespace

// Clears the whole chain from speed loop to motor model, so no stage keeps an integral or
// reference from the last flight.
void resetToRest(StateBlocks &blocks)
{
    blocks.speedLoop.resetIntegral();
    blocks.angleInput.reset();
    blocks.angleRef.reset();
    blocks.quaternionLoop.reset();
    blocks.heightRef.reset();
    blocks.heightLoop.reset();
    blocks.mixRPM.reset();
    blocks.pwm.reset();
    blocks.brushMotorModel.reset();
}

void ControlStateLanded::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Landed entry");
    Singleton<EstimatorManagerImpl>::get()->postEvent(ESTIMATOR_ROLLING);
    HAL_command_t &command = *Singleton<DataImpl>::get()->command;
    command.HAL_leds_command |= ledsLanded;
    requestUltrasound(command, HAL_US_CMD_STOP);
    if (StateBlocks *blocks = stateBlocks())
        blocks->angles.limitAccBias();
    ConfigManager &config = *ConfigManager::get();
    // The limit is stored as a cosine, so the configured angle is in radians and a larger angle
    // gives a smaller value: 1.047 rad gives about 0.5. onExit() puts the default back.
    config.cosMaxAngle = std::cos(config.tooMuchAngleSet.select("Landed"));
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Fast");
}

void ControlStateLanded::update()
{
    StateBlocks *blocks = stateBlocks();
    if (blocks)
        resetToRest(*blocks);
    DataImpl &data = *Singleton<DataImpl>::get();
    HAL_motor_command_set_type(&data.command->command, MOTORS_STOPPED);
    if (blocks)
        blocks->eventDetection.resetCutOutDetection();
    uint8_t accessory = ConfigManager::get()->usrConfigAccessory.value;
    // Rolling is refused while the drone is tilted too far, even with wheels fitted and the flag
    // set.
    if (data.usr_cmd_flag == 1 && accessory == accessoryWheels &&
        !data.controller_too_much_angle_detected)
        fsm->postEvent(controller::EVT_ROLLING_MODE);
    if (accessory == accessoryAquilo) {
        NIMBRAL_LOG(LOG_INFO, "Mode Drone exit");
        fsm->postEvent(controller::EVT_AQUILO_MODE);
    }
    data.mAlertMessages.eventAlerts = 0;
}

void ControlStateLanded::onExit()
{
    Singleton<DataImpl>::get()->headingOffset = 0.0f;
    ConfigManager &config = *ConfigManager::get();
    config.cosMaxAngle = std::cos(config.tooMuchAngleSet.select("Default"));
}

} // namespace Mirel
