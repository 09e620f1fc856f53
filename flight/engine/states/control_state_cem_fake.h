// Control state: motor run on a fixed, rising collective command, without attitude control.
#pragma once

#include "control_events.h"

namespace Mirel
{

class ControlStateCEMFake : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    float cemTime = 0.0f;        // s since entry
    float cemFeedforward = 0.0f; // the feed-forward command of the next step
};

} // namespace Mirel
