// Records the applications' answers to parked services and the forwarded messages for the tests
// of the user manager's dispatch (linked with --wrap).
#include "blt_pum_accept_service.h"
#include "fake_layers.h"

extern "C" {

void __wrap_BLT_PUM_AcceptServiceAnswer(uint32_t key, uint32_t accept)
{
    azurn_testing::record_call("BLT_PUM_AcceptServiceAnswer 0x%x %u", key, accept);
}

void __wrap_BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param)
{
    azurn_testing::record_call("BLT_PUM_User_ForwardMessages 0x%x 0x%x", msgId, param);
}
}
