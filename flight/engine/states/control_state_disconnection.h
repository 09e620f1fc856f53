// Control state: link lost: climb or descend to a safe height.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateDisconnection : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
