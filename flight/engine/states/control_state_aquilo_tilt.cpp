/*
 * Tilts the aquilo hull up until the detection block reports the tilt finished, or declares an
 * emergency when that takes longer than tiltMaxDuration.
 */
#include "control_state_aquilo_tilt.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsTilt = 0x1;

} // namespace

void ControlStateAquiloTilt::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "aquilo_Tilt entry");
    Singleton<DataImpl>::get()->command->HAL_leds_command |= ledsTilt;
    // Without this reset, a finish detected in an earlier tilt could end this one at once.
    if (StateBlocks *blocks = stateBlocks())
        blocks->eventDetection.resetAquiloDetection();
    ConfigManager &config = *ConfigManager::get();
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Slow");
    tiltTime = 0.0f;
}

void ControlStateAquiloTilt::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->aquilo.computeTilt();
        blocks->aquiloMix.computeTilt();
        blocks->eventDetection.detectAquiloTiltFinished();
    }
    bool finished = Singleton<DataImpl>::get()->controller_aquiloTiltFinished;
    if (finished)
        fsm->postEvent(controller::EVT_AQUILO_TILT_DONE);
    // A tilt that finishes on the very step the time runs out counts as done, not as an emergency.
    if (tiltTime > ConfigManager::get()->tiltMaxDuration && !finished) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Aquilo tilt not finished");
    }
    // Time is added after the test, so the first update compares zero.
    tiltTime = addStep(tiltTime);
}

void ControlStateAquiloTilt::onExit()
{
    NIMBRAL_LOG(LOG_INFO, "aquilo_Tilt exit");
}

} // namespace Mirel
