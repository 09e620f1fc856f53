// The helper manager's barometer check joins this file.
#include "helper_manager_impl.h"

namespace Mirel
{

HelperManagerImpl::HelperManagerImpl() = default;
HelperManagerImpl::~HelperManagerImpl() = default;

void HelperManagerImpl::compute() {}

void HelperManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
}

} // namespace Mirel
