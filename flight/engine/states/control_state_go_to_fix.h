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
};

} // namespace Mirel
