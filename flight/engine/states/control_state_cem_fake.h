// Control state: fixed-command motor run on the ground.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateCEMFake : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
