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
};

} // namespace Mirel
