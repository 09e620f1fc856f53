// Control state: recovery after a thrown take-off.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateHoveringRescue : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // Seconds since entry.
    float rescueTime = 0.0f;
};

} // namespace Mirel
