// Control state: controlled descent to the ground.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateLanding : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
