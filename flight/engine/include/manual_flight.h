// The engine's implementations of the three manual-flight interfaces. They hold no state; the
// managers library defines their operations.
#pragma once

#include "i_manual_flight_commands.h"
#include "i_manual_flight_config.h"
#include "i_manual_flight_optional.h"

// Declares the concrete classes behind the application's flight commands and settings. With no
// data members, any two objects of a class behave alike, and whatever a call changes lives
// elsewhere.
class ManualFlightCommands : public IManualFlightCommands
{
  public:
    void takeOff() override;
    void landing() override;
    void emergency() override;
    void piloting(uint8_t flag, float pitch, float roll, float yaw, float gaz) override;
};

class ManualFlightConfig : public IManualFlightConfig
{
  public:
    void flatTrim() override;
    // Takes radians, while the tilt and rotation speed setters below take degrees.
    void setCap(float headingRad) override;
    void setUserConfigMaxAltitude(float metres) override;
    void setUserConfigMaxTilt(float degrees) override;
    void setUserConfigVerticalSpeed(float metresPerSecond) override;
    // ConfigManager keeps usrConfigRotationSpeed in rad/s, so the units differ by pi/180: 180 here
    // corresponds to about 3.1416 there.
    void setUserConfigRotationSpeed(float degreesPerSecond) override;
};

class ManualFlightOptional : public IManualFlightOptional
{
  public:
    // This interface returns an int32_t from each call, where the other two return nothing.
    int32_t setUserConfigBankedTurn(uint8_t on) override;
    int32_t reservedOptionA() override;
    int32_t reservedOptionB() override;
    int32_t waitThrownTakeoff() override;
    int32_t waitThrownTakeoffAborted() override;
    int32_t setGoDownRequest(uint8_t on) override;
};
