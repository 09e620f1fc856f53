// Control state: motors stopped at once.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateEmergency : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
