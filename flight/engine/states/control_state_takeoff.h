// Control state: climb to the take-off height.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateTakeoff : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // Seconds since entry.
    float elapsedTime = 0.0f;
};

} // namespace Mirel
