// The manual-flight operations join this file with the controller manager's events.
#include "manual_flight.h"

#include <cerrno>

void ManualFlightCommands::takeOff() {}
void ManualFlightCommands::landing() {}
void ManualFlightCommands::emergency() {}
void ManualFlightCommands::piloting(uint8_t, float, float, float, float) {}

void ManualFlightConfig::flatTrim() {}
void ManualFlightConfig::setCap(float) {}
void ManualFlightConfig::setUserConfigMaxAltitude(float) {}
void ManualFlightConfig::setUserConfigMaxTilt(float) {}
void ManualFlightConfig::setUserConfigVerticalSpeed(float) {}
void ManualFlightConfig::setUserConfigRotationSpeed(float) {}

int32_t ManualFlightOptional::setUserConfigBankedTurn(uint8_t)
{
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
int32_t ManualFlightOptional::waitThrownTakeoff()
{
    return 0;
}
int32_t ManualFlightOptional::waitThrownTakeoffAborted()
{
    return 0;
}
int32_t ManualFlightOptional::setGoDownRequest(uint8_t)
{
    return 0;
}
