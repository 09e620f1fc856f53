// Control state: motors braking after touch-down.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateWaitMotorBraking : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // Seconds since entry, up to past the minimum braking time.
    float brakingTime = 0.0f;
};

} // namespace Mirel
