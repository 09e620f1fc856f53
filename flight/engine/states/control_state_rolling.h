// Control state: driving on wheels.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateRolling : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
