// Control state: holding position without user command.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateHovering : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
