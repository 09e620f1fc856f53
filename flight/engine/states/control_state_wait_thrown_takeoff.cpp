/*
 * Waits for a throw with the motors already running at a fixed feed-forward. Entry announces the
 * wait, restarts free-fall detection and takes the barometer's take-off reference; each update
 * holds the controllers at rest, drives the motors, then posts the event that the throw, the
 * battery, the sticks or the accessory calls for. Exit withdraws the announcement.
 */
#include "control_state_wait_thrown_takeoff.h"

#include "controller_manager_impl.h"
#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr uint32_t thrownTakeoffCode = 77;
constexpr int32_t ledsWaitThrow = 0x20;

// The payload is a single byte: 1 from onEnter(), 0 from onExit(), so the wait is closed whichever
// event ends it.
void notifyWaiting(uint8_t waiting)
{
    Singleton<ControllerManagerImpl>::get()->notify(thrownTakeoffCode, &waiting, 1);
}

} // namespace

void ControlStateWaitThrownTakeoff::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Wait thrown takeoff entry");
    notifyWaiting(1);
    StateBlocks *blocks = stateBlocks();
    if (blocks)
        blocks->sharedEventDetection.resetFreeFallDetection();
    HAL_command_t &command = *Singleton<DataImpl>::get()->command;
    HAL_motor_command_set_type(&command.command, MOTORS_RUNNING);
    command.HAL_leds_command |= ledsWaitThrow;
    requestUltrasound(command, HAL_US_CMD_START);
    if (blocks) {
        blocks->helpers.baro.setTakeoffReference();
        blocks->verticalModel.reset();
        blocks->verticalModel.setEstimationEnabled(false);
    }
}

void ControlStateWaitThrownTakeoff::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->sharedEventDetection.detectFreeFall();
        // Reset at every step, not only on entry: otherwise integrals and references could build
        // up from the movements before the throw, and the flight would start with them.
        blocks->speedLoop.resetIntegral();
        blocks->angleInput.reset();
        blocks->angleRef.reset();
        blocks->quaternionLoop.reset();
        blocks->heightLoop.setFeedforward(ConfigManager::get()->waitThrownTakeoffFF);
        driveMotors(*blocks);
    }
    const DataImpl &data = *Singleton<DataImpl>::get();
    uint8_t accessory = ConfigManager::get()->usrConfigAccessory.value;
    // With accessoryAquilo a free fall is ignored, and the last test below posts EVT_AQUILO_MODE
    // instead.
    if (data.estimator_freefall_detected && accessory != accessoryAquilo)
        fsm->postEvent(controller::EVT_THROW_DETECTED);
    if (batteryAlert(data))
        fsm->postEvent(controller::EVT_THROWN_TAKEOFF_ABORTED);
    // Rolling needs all three: the wheels, a non-zero user flag and no excessive angle. With the
    // wheels fitted a throw is still accepted by the test above.
    if (data.usr_cmd_flag != 0 && !data.controller_too_much_angle_detected &&
        accessory == accessoryWheels)
        fsm->postEvent(controller::EVT_ROLLING_MODE);
    if (accessory == accessoryAquilo)
        fsm->postEvent(controller::EVT_AQUILO_MODE);
}

void ControlStateWaitThrownTakeoff::onExit()
{
    notifyWaiting(0);
}

} // namespace Mirel
