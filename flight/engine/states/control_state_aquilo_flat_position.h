// Control state: aquilo hull, lying flat.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateAquiloFlatPosition : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
