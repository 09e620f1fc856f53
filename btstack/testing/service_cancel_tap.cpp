// Records the service-manager cancels a layer asks (an empty operation in the user manager),
// for the tests that check them (linked with --wrap): "BLT_PUM_ServiceManagerCancel <user>
// <service>".
#include "blt_pum_accept_service.h"
#include "recorded_calls.h"

extern "C" void __wrap_BLT_PUM_ServiceManagerCancel(uint16_t user, uint32_t service)
{
    azurn_testing::record_call("BLT_PUM_ServiceManagerCancel %u %u", user, service);
}
