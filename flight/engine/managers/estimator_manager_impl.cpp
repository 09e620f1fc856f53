// The estimator manager's blocks and state machine join this file.
#include "estimator_manager_impl.h"

namespace Mirel
{

EstimatorManagerImpl::EstimatorManagerImpl() = default;
EstimatorManagerImpl::~EstimatorManagerImpl() = default;

void EstimatorManagerImpl::start() {}
void EstimatorManagerImpl::stop() {}
void EstimatorManagerImpl::compute() {}
void EstimatorManagerImpl::resetBatteryToFullCharge() {}

void EstimatorManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
}

} // namespace Mirel
