#include "control_state_aquilo_sailing.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"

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
    // Not built yet: AquiloController::computeSailingYaw, computeSailingThrottle;
    // AquiloMixRPMController::computeSailing;
    // QuadEventDetectionController::detectAquiloInvalidAngle.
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
    // Not built yet: AquiloController::reset.
    NIMBRAL_LOG(LOG_INFO, "aquilo_Sailing exit");
}

} // namespace Mirel
