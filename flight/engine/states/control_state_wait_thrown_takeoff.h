// Control state: waiting to be thrown into the air.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateWaitThrownTakeoff : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
