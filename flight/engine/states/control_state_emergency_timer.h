// Control state: timed stop out of Rolling.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateEmergencyTimer : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // Seconds left before the cut.
    float remainingTime = 0.0f;
};

} // namespace Mirel
