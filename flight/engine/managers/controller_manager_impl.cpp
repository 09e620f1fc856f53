// The controller manager's blocks, state machine and motor output join this file.
#include "controller_manager_impl.h"

namespace Mirel
{

ControllerManagerImpl::ControllerManagerImpl() = default;
ControllerManagerImpl::~ControllerManagerImpl() = default;

void ControllerManagerImpl::start() {}
void ControllerManagerImpl::stop() {}
void ControllerManagerImpl::compute() {}

void ControllerManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
}

} // namespace Mirel
