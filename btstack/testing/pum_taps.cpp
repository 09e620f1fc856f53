// A tap of the user manager's tests (linked with --wrap there): the discoveries it asks,
// recorded as "BLM_USER_StartSDP <user> <service> <param>" and taken (the discovery's own tests
// run it).
#include "blt_usermngt_servicediscovery.h"
#include "fake_layers.h"

extern "C" uint32_t __wrap_BLM_USER_StartSDP(uint16_t userHandle, uint32_t service, uint32_t param)
{
    azurn_testing::record_call("BLM_USER_StartSDP 0x%x 0x%x 0x%x", userHandle, service, param);
    return 1;
}
