/*
 * Forwards the manual flight calls of the C interface to the engine's commands, configuration and
 * optional objects. Each forwarding entry passes a small lambda to one of three wrappers, which
 * finds the engine, takes the StepLock and runs the lambda on the object. Command and optional
 * calls return a negative errno value when the engine or object is missing; configuration calls
 * return nothing and have no effect without an engine.
 */
#include "nimbral.h"

#include "nimbral_engine.h"
#include "nimbral_log.h"

namespace
{

// 0 when the engine gives the object, else the failure, logged.
template <typename Getter> int checkFeature(const char *entry, Getter get, const char *missing)
{
    // The getter only hands back a pointer, so one template serves both objects. No engine gives
    // -ENODEV; an engine without the object gives -ENOSYS.
    IManager *instance = nimbral::engine(entry);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    if (get(*instance) != nullptr)
        return 0;
    NIMBRAL_LOG(LOG_ERR, "%s", missing);
    return -ENOSYS;
}

int checkCommands(const char *entry)
{
    return checkFeature(
        entry, [](IManager &m) { return m.getManualFlightCommands(); },
        "This feature is not implemented on this product");
}

int checkOptional(const char *entry)
{
    return checkFeature(
        entry, [](IManager &m) { return m.getManualFlightOptional(); },
        "Optional manual flight features are not implemented on this product");
}

template <typename Operation> int withCommands(const char *entry, Operation operation)
{
    int checked = checkCommands(entry);
    if (checked < 0)
        return checked;
    nimbral::StepLock lock;
    // checkCommands has just shown that both the engine and the object exist, so neither pointer
    // is tested again. The result of the operation is not looked at: 0 means the command was
    // handed over, not that the aircraft has carried it out.
    operation(*nimbral::engine(entry)->getManualFlightCommands());
    return 0;
}

template <typename Operation> int withOptional(const char *entry, Operation operation)
{
    int checked = checkOptional(entry);
    if (checked < 0)
        return checked;
    int result = 0;
    {
        // The inner block releases the lock before the logging below, so the control thread does
        // not wait for it.
        nimbral::StepLock lock;
        result = operation(*nimbral::engine(entry)->getManualFlightOptional());
    }
    // Here the object exists but the operation itself reports that it has no implementation; a
    // missing object has already returned above. The result is passed on unchanged.
    if (result == -ENOSYS)
        NIMBRAL_LOG(LOG_ERR, "%s is not implemented on this product", entry);
    return result;
}

template <typename Operation> void withConfig(const char *entry, Operation operation)
{
    if (IManager *instance = nimbral::engine(entry)) {
        nimbral::StepLock lock;
        // Takes the configuration object as present: Mirel::Manager creates one in its
        // constructor.
        operation(*instance->getManualFlightConfig());
    }
}

} // namespace

extern "C" {

// Sends no command and takes no StepLock, so a caller can probe for support beforehand.
int NIMBRAL_check_manual_flight_commands(void)
{
    return checkCommands(__func__);
}

int NIMBRAL_takeoff_command(void)
{
    return withCommands(__func__, [](IManualFlightCommands &c) { c.takeOff(); });
}

int NIMBRAL_landing_command(void)
{
    return withCommands(__func__, [](IManualFlightCommands &c) { c.landing(); });
}

int NIMBRAL_emergency_command(void)
{
    return withCommands(__func__, [](IManualFlightCommands &c) { c.emergency(); });
}

int NIMBRAL_pcmd_command(uint8_t flag, float pitch, float roll, float yaw, float verticalSpeed)
{
    // Capturing by reference is enough because the wrapper runs the lambda before it returns.
    return withCommands(__func__, [&](IManualFlightCommands &c) {
        c.piloting(flag, pitch, roll, yaw, verticalSpeed);
    });
}

void NIMBRAL_flatTrim_command(void)
{
    withConfig(__func__, [](IManualFlightConfig &c) { c.flatTrim(); });
}

void NIMBRAL_cap_command(float heading)
{
    withConfig(__func__, [&](IManualFlightConfig &c) { c.setCap(heading); });
}

void NIMBRAL_set_user_config_max_altitude(float metres)
{
    withConfig(__func__, [&](IManualFlightConfig &c) { c.setUserConfigMaxAltitude(metres); });
}

void NIMBRAL_set_user_config_max_tilt(float degrees)
{
    withConfig(__func__, [&](IManualFlightConfig &c) { c.setUserConfigMaxTilt(degrees); });
}

void NIMBRAL_set_user_config_max_vertical_speed(float metresPerSecond)
{
    withConfig(__func__,
               [&](IManualFlightConfig &c) { c.setUserConfigVerticalSpeed(metresPerSecond); });
}

void NIMBRAL_set_user_config_max_rotation_speed(float degreesPerSecond)
{
    withConfig(__func__,
               [&](IManualFlightConfig &c) { c.setUserConfigRotationSpeed(degreesPerSecond); });
}

int NIMBRAL_check_manual_flight_optional(void)
{
    return checkOptional(__func__);
}

int NIMBRAL_set_user_config_banked_turn(uint8_t enable)
{
    // Unlike the plain commands, the operation's own result reaches the caller, so a negative
    // value can also come from the optional object.
    return withOptional(
        __func__, [&](IManualFlightOptional &o) { return o.setUserConfigBankedTurn(enable); });
}

int NIMBRAL_thrownTakeoff_command(void)
{
    return withOptional(__func__, [](IManualFlightOptional &o) { return o.waitThrownTakeoff(); });
}

int NIMBRAL_thrownTakeoffAborted_command(void)
{
    return withOptional(__func__,
                        [](IManualFlightOptional &o) { return o.waitThrownTakeoffAborted(); });
}

int NIMBRAL_setGoDownRequest(uint8_t request)
{
    return withOptional(__func__,
                        [&](IManualFlightOptional &o) { return o.setGoDownRequest(request); });
}

} // extern "C"
