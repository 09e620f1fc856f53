// Estimator state: estimation never started: forces the control machine into emergency.
#pragma once

#include "control_events.h"

namespace Mirel
{

class EstimatorStateError : public EstimatorState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;
};

} // namespace Mirel
