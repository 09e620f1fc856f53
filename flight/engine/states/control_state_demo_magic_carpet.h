// Control state: scripted demonstration over the carpet pattern of the downward camera.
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

    // The pattern was reported at a step since entry.
    bool carpetSeen = false;
};

} // namespace Mirel
