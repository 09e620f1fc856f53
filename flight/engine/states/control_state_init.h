// Control state: engine initialisation, the initial state.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateInit : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
