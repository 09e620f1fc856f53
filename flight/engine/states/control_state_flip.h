// Control state: flip manoeuvre.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateFlip : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
