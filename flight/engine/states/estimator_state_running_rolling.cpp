#include "estimator_state_running_rolling.h"

#include "nimbral_log.h"

namespace Mirel
{

void EstimatorStateRunningRolling::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Running Rolling estimator entry");
}

void EstimatorStateRunningRolling::update() {}
void EstimatorStateRunningRolling::onExit() {}

} // namespace Mirel
