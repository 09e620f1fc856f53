// Control state: braking to a fixed point.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateGoToFix : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    float previousSpeedX = 0.0f;
    float previousSpeedY = 0.0f;
    // The speed on that axis has changed sign since entry.
    bool zeroCrossedX = false;
    bool zeroCrossedY = false;
};

} // namespace Mirel
