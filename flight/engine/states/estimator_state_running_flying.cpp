#include "estimator_state_running_flying.h"

#include "nimbral_log.h"

namespace Mirel
{

void EstimatorStateRunningFlying::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Running Flying estimator entry");
}

void EstimatorStateRunningFlying::update() {}
void EstimatorStateRunningFlying::onExit() {}

} // namespace Mirel
