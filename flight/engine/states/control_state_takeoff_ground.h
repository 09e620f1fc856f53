// Control state: first take-off phase: the motors spin up on the ground.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateTakeoffGround : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
