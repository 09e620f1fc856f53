// Estimator state: the drone off the ground.
#pragma once

#include "control_events.h"

namespace Mirel
{

class EstimatorStateRunningFlying : public EstimatorState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
