/*
 * Waits up to five seconds before posting the emergency that stops the motors, and keeps the
 * control blocks at rest meanwhile.
 */
#include "control_state_emergency_timer.h"

#include "estimator_manager_impl.h"
#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t timerLedsEmergency = 0x40;
constexpr float cutDelay = 5.0f;

} // namespace

void ControlStateEmergencyTimer::onEnter()
{
    Singleton<EstimatorManagerImpl>::get()->postEvent(ESTIMATOR_ROLLING);
    Singleton<DataImpl>::get()->command->HAL_leds_command |= timerLedsEmergency;
    remainingTime = cutDelay;
}

// Leaves the motor command as Rolling left it.
void ControlStateEmergencyTimer::update()
{
    // The negative step makes this a countdown: 5 s at 0.005 s a step lasts about 1000 updates.
    remainingTime = addStep(remainingTime, -0.005);
    if (StateBlocks *blocks = stateBlocks()) {
        resetToRest(*blocks);
        blocks->eventDetection.resetCutOutDetection();
    }
    // A user command flag of zero ends the wait early.
    if (Singleton<DataImpl>::get()->usr_cmd_flag == 0 || remainingTime <= 0.0f) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Rolling mode transition");
    }
}

void ControlStateEmergencyTimer::onExit() {}

} // namespace Mirel
