/*
 * Turns the application's manual-flight calls into effects on the engine. Commands that change the
 * flight state become events for the controller, which decides by its transition table; stick
 * positions and flags are written to the run-time data, and user limits to the configuration
 * manager. Most calls give no direct answer, so a refusal reaches the application as a
 * notification.
 */
#include "manual_flight.h"

#include "controller_manager_impl.h"
#include "math_utils.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"

#include <cerrno>

using Mirel::ControllerManagerImpl;
using Mirel::DataImpl;
using namespace Mirel::controller;

namespace
{

constexpr float degToRad = 0.017453292f;
// Must stay equal to NOTIFY_TAKEOFF_REFUSED, and the code below to NOTIFY_THROWN_TAKEOFF_READY.
constexpr uint32_t takeOffRefusedCode = 78;
constexpr uint32_t waitThrownTakeoffCode = 77;
// Wider than the controller's landing condition: a battery that is merely low forbids a takeoff
// but does not end a flight.
constexpr uint32_t batteryAlertBits =
    ALERT_BATTERY_SHUTDOWN | ALERT_BATTERY_CRITICAL | ALERT_BATTERY_LOW;

DataImpl &data()
{
    return *Singleton<DataImpl>::get();
}
ControllerManagerImpl &controller()
{
    return *Singleton<ControllerManagerImpl>::get();
}
Mirel::ConfigManager &config()
{
    return *Mirel::ConfigManager::get();
}
float clamp(float axis)
{
    return Nimbral::Utils::saturateSymmetric(axis, 1.0f);
}

} // namespace

// Passing these tests does not yet mean a takeoff: the request acts only in states with a row for
// it. In landing, for example, it leads to goToFix.
void ManualFlightCommands::takeOff()
{
    DataImpl &d = data();
    if ((d.mAlertMessages.batteryAlerts & batteryAlertBits) != 0 ||
        d.controller_too_much_angle_detected) {
        NIMBRAL_LOG(LOG_INFO, "TakeOff command aborted");
        controller().notify(takeOffRefusedCode, nullptr, 0);
        return;
    }
    NIMBRAL_LOG(LOG_INFO, "TakeOff command");
    controller().postEvent(EVT_TAKEOFF_REQUEST);
}

void ManualFlightCommands::landing()
{
    controller().postEvent(EVT_LANDING_REQUEST);
    NIMBRAL_LOG(LOG_INFO, "Landing command");
}

void ManualFlightCommands::emergency()
{
    controller().postEvent(EVT_EMERGENCY);
    // Assigned, not combined: the user's emergency replaces the event alerts set before.
    data().mAlertMessages.eventAlerts = ALERT_USER_EMERGENCY;
    NIMBRAL_LOG(LOG_WARNING, "User command emergency");
}

// Scales each axis from a fraction to a physical reference. With a maximum tilt of 0.35 rad, a
// pitch of 0.5 gives 0.175 rad. The limits are read at each call, so a changed setting counts from
// the next command on.
void ManualFlightCommands::piloting(uint8_t flag, float pitch, float roll, float yaw, float gaz)
{
    DataImpl &d = data();
    Mirel::ConfigManager &c = config();
    d.usr_cmd_flag = flag;
    d.usr_cmd_pitch = clamp(pitch) * c.usrConfigMaxTilt.value;
    d.usr_cmd_roll = clamp(roll) * c.usrConfigMaxTilt.value;
    d.usr_cmd_vertical_speed = clamp(gaz) * c.usrConfigVerticalSpeed.value;
    // On wheels the yaw gain is a fixed parameter instead of the user's rotation speed. The state
    // is the one the controller published last.
    float yawGain = d.controller_current_state == Mirel::STATE_ROLLING
                        ? c.yawRefGainWithWheels
                        : c.usrConfigRotationSpeed.value;
    d.usr_cmd_yaw = clamp(yaw) * yawGain;
}

void ManualFlightConfig::flatTrim()
{
    data().usr_cmd_flat_trim = true;
    NIMBRAL_LOG(LOG_INFO, "Flat trim command");
}

void ManualFlightConfig::setCap(float headingRad)
{
    data().headingOffset = headingRad;
}

void ManualFlightConfig::setUserConfigMaxAltitude(float metres)
{
    config().usrConfigMaxAltitude.setValue(metres);
    NIMBRAL_LOG(LOG_INFO, "setUserConfigMaxAltitude command: usrConfigMaxAltitude = %f m",
                static_cast<double>(metres));
}

void ManualFlightConfig::setUserConfigMaxTilt(float degrees)
{
    // Stored in radians, logged in degrees: 20 degrees is kept as about 0.349.
    config().usrConfigMaxTilt.setValue(degrees * degToRad);
    NIMBRAL_LOG(LOG_INFO, "setUserConfigMaxTilt command");
    NIMBRAL_LOG(LOG_INFO, "usrConfigMaxTilt = %f deg", static_cast<double>(degrees));
}

void ManualFlightConfig::setUserConfigVerticalSpeed(float metresPerSecond)
{
    config().usrConfigVerticalSpeed.setValue(metresPerSecond);
    NIMBRAL_LOG(LOG_INFO, "setUserConfigVerticalSpeed command");
    NIMBRAL_LOG(LOG_INFO, "usrConfigVerticalSpeed = %f m/s", static_cast<double>(metresPerSecond));
}

void ManualFlightConfig::setUserConfigRotationSpeed(float degreesPerSecond)
{
    config().usrConfigRotationSpeed.setValue(degreesPerSecond * degToRad);
    NIMBRAL_LOG(LOG_INFO, "setUserConfigRotationSpeed command");
    NIMBRAL_LOG(LOG_INFO, "usrConfigRotationSpeed = %f deg/s",
                static_cast<double>(degreesPerSecond));
}

int32_t ManualFlightOptional::setUserConfigBankedTurn(uint8_t on)
{
    config().usrConfigEnableAutoBankedTurn.setValue(on != 0);
    return 0;
}

int32_t ManualFlightOptional::reservedOptionA()
{
    return -ENOSYS;
}

int32_t ManualFlightOptional::reservedOptionB()
{
    return -ENOSYS;
}

// Returns 0 in all cases; a refusal shows only as the notification with payload 0. Landed with a
// battery alert also ends in that last branch.
int32_t ManualFlightOptional::waitThrownTakeoff()
{
    DataImpl &d = data();
    if (d.controller_current_state == Mirel::STATE_LANDED &&
        (d.mAlertMessages.batteryAlerts & batteryAlertBits) == 0) {
        controller().postEvent(EVT_WAIT_THROWN_TAKEOFF_REQUEST);
        NIMBRAL_LOG(LOG_INFO, "Wait thrown takeoff command");
    } else if (d.controller_current_state == Mirel::STATE_WAIT_THROWN_TAKEOFF) {
        NIMBRAL_LOG(LOG_WARNING, "Already in state WAIT_THROWN_TAKEOFF");
    } else {
        uint8_t waiting = 0;
        controller().notify(waitThrownTakeoffCode, &waiting, sizeof waiting);
    }
    return 0;
}

int32_t ManualFlightOptional::waitThrownTakeoffAborted()
{
    // Only waitThrownTakeoff has a row for this event, back to landed; in other states it changes
    // nothing.
    controller().postEvent(EVT_THROWN_TAKEOFF_ABORTED);
    NIMBRAL_LOG(LOG_INFO, "Wait thrown takeoff aborted command");
    return 0;
}

int32_t ManualFlightOptional::setGoDownRequest(uint8_t on)
{
    data().controller_goDownRequest = on;
    NIMBRAL_LOG(LOG_INFO, "go down request is set to %d", on);
    return 0;
}
