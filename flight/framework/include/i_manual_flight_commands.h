// The pilot's commands to the engine.
#pragma once

#include <cstdint>

class IManualFlightCommands
{
  public:
    virtual ~IManualFlightCommands() = default;
    virtual void takeOff() = 0;
    virtual void landing() = 0;
    virtual void emergency() = 0;
    // Each axis meant to lie in -1 to 1.
    virtual void piloting(uint8_t flag, float pitch, float roll, float yaw, float gaz) = 0;
};
