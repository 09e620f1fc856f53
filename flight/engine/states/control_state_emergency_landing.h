// Control state: forced landing.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateEmergencyLanding : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
