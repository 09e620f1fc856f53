// Control state: on the ground, motors stopped, waiting for a command.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateLanded : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
