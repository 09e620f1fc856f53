// Estimator state: the drone on the ground, estimation running.
#pragma once

#include "control_events.h"

namespace Mirel
{

class EstimatorStateRunningRolling : public EstimatorState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
