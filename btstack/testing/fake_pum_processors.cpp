// Stands in for the user manager's service discovery and acceptance until they are built:
// each call is recorded ("BLM_USER_StartSDP 0x2 0x0 0xff"); the start results still reach the
// applications.
#include "blt_pum.h"
#include "blt_pum_layers.h"
#include "fake_layers.h"

namespace
{

void processor(const char *name, uint32_t msgId, uint32_t param)
{
    azurn_testing::record_call((std::string(name) + " 0x%x 0x%x").c_str(), msgId, param);
}

} // namespace

extern "C" {

void BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param)
{
    processor("BLT_PUM_User_ForwardMessages", msgId, param);
}

uint32_t BLM_USER_StartSDP(uint16_t userHandle, uint32_t service, uint32_t param)
{
    azurn_testing::record_call("BLM_USER_StartSDP 0x%x 0x%x 0x%x", userHandle, service, param);
    return 1;
}

void BLT_PUM_DeleteSDPUser(BltUser *user)
{
    azurn_testing::record_call("BLT_PUM_DeleteSDPUser 0x%x", user != nullptr ? user->handle : 0xFFFFu);
}

uint32_t BLT_PUM_User_StopTasks(BltUser *user)
{
    azurn_testing::record_call("BLT_PUM_User_StopTasks 0x%x", user != nullptr ? user->handle : 0xFFFFu);
    if (user != nullptr)
        user->beingStopped = 1;
    return 0;
}

void BLM_USER_Start_Notify(uint16_t userHandle, uint32_t msgId, uint32_t param)
{
    azurn_testing::record_call("BLM_USER_Start_Notify 0x%x 0x%x 0x%x", userHandle, msgId, param);
    BLT_PUM_Notify(msgId, param);
}

void BLT_PUM_AcceptServiceAnswer(uint32_t key, uint32_t accept)
{
    azurn_testing::record_call("BLT_PUM_AcceptServiceAnswer 0x%x %u", key, accept);
}

void BLT_PUM_AcceptServiceManagerInit(void)
{
    azurn_testing::record_layer_call("BLT_PUM_AcceptServiceManagerInit");
}

void BLT_PUM_SDPUserList_Init(void)
{
    azurn_testing::record_layer_call("BLT_PUM_SDPUserList_Init");
}
}
