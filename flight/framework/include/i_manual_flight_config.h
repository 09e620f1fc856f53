// The pilot's settings; every engine provides them.
#pragma once

class IManualFlightConfig
{
  public:
    virtual ~IManualFlightConfig() = default;
    virtual void flatTrim() = 0;
    // Takes radians by its parameter's name, unlike the tilt and rotation speed below, which are
    // in degrees: convert before mixing them.
    virtual void setCap(float headingRad) = 0;
    virtual void setUserConfigMaxAltitude(float metres) = 0;
    virtual void setUserConfigMaxTilt(float degrees) = 0;
    virtual void setUserConfigVerticalSpeed(float metresPerSecond) = 0;
    virtual void setUserConfigRotationSpeed(float degreesPerSecond) = 0;
};
