#include "control_state_emergency.h"

#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsEmergency = 0x40;

} // namespace

void ControlStateEmergency::onEnter()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    HAL_motor_command_set_type(&data.command->command, MOTORS_BRAKING);
    data.controller_is_flying = false;
    data.command->HAL_leds_command |= ledsEmergency;
    NIMBRAL_LOG(LOG_INFO, "Emergency entry");
    if (StateBlocks *blocks = stateBlocks())
        blocks->verticalModel.setEstimationEnabled(false);
}

// On the ground only once the motors brake, off USB power and with a barometer and an IMU to
// fly on.
void ControlStateEmergency::update()
{
    const DataImpl &data = *Singleton<DataImpl>::get();
    if (motorsBraking(data.acquisition->HAL_BLDC_result) && data.acquisition->VBUS_state == 0 &&
        !data.barometerIsDefective && !imuDefective(data.acquisition))
        fsm->postEvent(controller::EVT_EMERGENCY_END);
}

void ControlStateEmergency::onExit() {}

} // namespace Mirel
