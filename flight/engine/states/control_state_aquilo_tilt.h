// Control state: aquilo hull, tilting up to sail.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateAquiloTilt : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // Seconds since entry.
    float tiltTime = 0.0f;
};

} // namespace Mirel
