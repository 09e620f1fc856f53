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

    // Seconds since entry.
    float disconnectionTime = 0.0f;
    // minVerticalSpeed at entry, restored on exit.
    float savedMinVerticalSpeed = 0.0f;
    // Seconds allowed in the state, from the landing speed at entry.
    float disconnectionTimeout = 0.0f;
};

} // namespace Mirel
