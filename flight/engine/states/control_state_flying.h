// Control state: piloted flight.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateFlying : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
