// The flip request: the direction is stored, then the request passes four checks in a fixed
// order before it reaches the control machine. A refusal is only logged.
#include "mirel_manager.h"

#include "controller_manager_impl.h"
#include "flight_state_helpers.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"

#include <cmath>

namespace Mirel
{

void Manager::setFlipType(uint32_t direction)
{
    // Wheels flip only about the pitch axis.
    bool wheels = ConfigManager::get()->usrConfigAccessory.value == accessoryWheels;
    Singleton<DataImpl>::get()->flipType =
        wheels && direction >= 2 ? 0 : static_cast<int32_t>(direction);
}

void Manager::requestFlip()
{
    NIMBRAL_LOG(LOG_INFO, "Flip command received");
    const DataImpl &data = *Singleton<DataImpl>::get();
    const ConfigManager &config = *ConfigManager::get();
    // The step publishes the whole time stamp: never half of one sample and half of the next.
    float now = static_cast<float>(static_cast<double>(sampleTime.read()) / 1000000.0);
    if (now - lastFlipTime < config.minimumTimeBetweenFlips) {
        NIMBRAL_LOG(LOG_WARNING, "Flip rejected: waiting for delay between 2 flips");
        return;
    }
    if (data.estimator_battery_voltage_percentage <= config.thresholdVbatMinForFlipPercent) {
        NIMBRAL_LOG(LOG_WARNING, "Flip rejected: low battery");
        return;
    }
    float vx = data.estimator_v_horz_m_s(0);
    float vy = data.estimator_v_horz_m_s(1);
    if (std::sqrt(vx * vx + vy * vy) > config.thresholdMaxHorizontalSpeedForFlip) {
        NIMBRAL_LOG(LOG_WARNING, "Flip rejected: speed above %f m/s",
                    static_cast<double>(config.thresholdMaxHorizontalSpeedForFlip));
        return;
    }
    if (std::fabs(data.controllerAngularRatesRef(2)) > config.thresholdMaxYawSpeedForFlip) {
        NIMBRAL_LOG(LOG_WARNING, "Flip rejected: speed above %f rad/s",
                    static_cast<double>(config.thresholdMaxYawSpeedForFlip));
        return;
    }
    unsigned char accessory = config.usrConfigAccessory.value;
    if (accessory != 0 && accessory != accessoryWheels) {
        NIMBRAL_LOG(LOG_WARNING, "Flip rejected: unavailable with current accessory %d\n",
                    accessory);
        return;
    }
    Singleton<ControllerManagerImpl>::get()->postEvent(controller::EVT_FLIP_REQUEST);
    lastFlipTime = now;
}

} // namespace Mirel
