// Control state: demonstration flight over the carpet pattern.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateDemoMagicCarpet : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
