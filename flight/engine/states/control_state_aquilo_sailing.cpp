/*
 * Sails the aquilo hull: each update computes yaw and throttle, mixes them, and then looks for an
 * invalid angle. Both ways out that it posts itself are emergencies, one for the angle and one for
 * a go-down request.
 */
#include "control_state_aquilo_sailing.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void ControlStateAquiloSailing::onEnter()
{
    ConfigManager &config = *ConfigManager::get();
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Slow");
    NIMBRAL_LOG(LOG_INFO, "aquilo_Sailing entry");
}

void ControlStateAquiloSailing::update()
{
    // Detection runs last, and its flag is read just below, so a bad angle is acted on in the same
    // step.
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->aquilo.computeSailingYaw();
        blocks->aquilo.computeSailingThrottle();
        blocks->aquiloMix.computeSailing();
        blocks->eventDetection.detectAquiloInvalidAngle();
    }
    const DataImpl &data = *Singleton<DataImpl>::get();
    if (data.controller_aquiloInvalidAngle) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Aquilo invalid angle");
    }
    if (data.controller_goDownRequest) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Aquilo disconnection event");
    }
}

void ControlStateAquiloSailing::onExit()
{
    // Clears the aquilo block, so that its state does not outlive sailing.
    if (StateBlocks *blocks = stateBlocks())
        blocks->aquilo.reset();
    NIMBRAL_LOG(LOG_INFO, "aquilo_Sailing exit");
}

} // namespace Mirel
