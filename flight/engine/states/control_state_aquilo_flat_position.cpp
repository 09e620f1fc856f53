/*
 * Runs an aquilo hull lying flat: entry clears the blocks that shape the motor command and sets
 * the motors running, then each update computes the flat-position command and mixes it. The state
 * asks to leave only when the configured accessory is no longer the aquilo.
 */
#include "control_state_aquilo_flat_position.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsAquilo = 0x100;

} // namespace

// Every aquilo fault ends here: no throttle, the motors turn only on the user's yaw stick.
void ControlStateAquiloFlatPosition::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "aquilo_flat_position entry");
    DataImpl &data = *Singleton<DataImpl>::get();
    // The bit is added to the command, so LED bits already set stay.
    data.command->HAL_leds_command |= ledsAquilo;
    requestUltrasound(*data.command, HAL_US_CMD_STOP);
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->aquilo.reset();
        blocks->pwm.reset();
        blocks->brushMotorModel.reset();
    }
    HAL_motor_command_set_type(&data.command->command, MOTORS_RUNNING);
    ConfigManager &config = *ConfigManager::get();
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Slow");
    // Drops an angle fault raised before entry; update() here does not read this flag.
    data.controller_too_much_angle_detected = false;
}

void ControlStateAquiloFlatPosition::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->aquilo.computeFlatPosition();
        blocks->aquiloMix.computeFlatPosition();
    }
    if (ConfigManager::get()->usrConfigAccessory.value != accessoryAquilo) {
        NIMBRAL_LOG(LOG_INFO, "Mode aquilo exit");
        fsm->postEvent(controller::EVT_AQUILO_MODE_EXIT);
    }
}

void ControlStateAquiloFlatPosition::onExit()
{
    ConfigManager &config = *ConfigManager::get();
    // Ends the Slow gain chosen at entry.
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Fast");
    NIMBRAL_LOG(LOG_INFO, "aquilo_flat_position exit");
}

} // namespace Mirel
