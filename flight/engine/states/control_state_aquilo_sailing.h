// Control state: aquilo hull, sailing.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateAquiloSailing : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
