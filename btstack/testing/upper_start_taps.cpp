// Records the start-up steps of the layers above L2CAP (which then run), the applications'
// answers to parked services and the forwarded messages for the tests of the user manager's
// start and dispatch (linked with --wrap).
#include "blm_k7ab.h"
#include "blt_api.h"
#include "blt_pum_accept_service.h"
#include "blt_usermngt_servicediscovery.h"
#include "fake_layers.h"

#include <string>

extern "C" {

#define AZURN_RECORDED_STEP(name)                                                                  \
    void __real_##name(void);                                                                      \
    void __wrap_##name(void)                                                                       \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
        __real_##name();                                                                           \
    }

AZURN_RECORDED_STEP(BLT_PUM_AcceptServiceManagerInit)
AZURN_RECORDED_STEP(BLT_PUM_SDPUserList_Init)
AZURN_RECORDED_STEP(BLM_K7AB_Init)
AZURN_RECORDED_STEP(BLT_API_Init)

void __wrap_BLT_PUM_AcceptServiceAnswer(uint32_t key, uint32_t accept)
{
    azurn_testing::record_call("BLT_PUM_AcceptServiceAnswer 0x%x %u", key, accept);
}

void __wrap_BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param)
{
    azurn_testing::record_call("BLT_PUM_User_ForwardMessages 0x%x 0x%x", msgId, param);
}
}
