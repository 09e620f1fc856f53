// Stands in for the user manager's event processors and their set-up until they are built:
// each call is recorded ("BLT_PUM_Main_EVT_BT_ACL_Process 0x3000156 0x2"), none handles.
#include "blt_pum_layers.h"
#include "fake_layers.h"

namespace
{

uint32_t processor(const char *name, uint32_t msgId, uint32_t param)
{
    azurn_testing::record_call((std::string(name) + " 0x%x 0x%x").c_str(), msgId, param);
    return 0;
}

} // namespace

#define AZURN_FAKE_PROCESSOR(name)                                                                 \
    extern "C" uint32_t name(uint32_t msgId, uint32_t param)                                       \
    {                                                                                              \
        return processor(#name, msgId, param);                                                     \
    }

AZURN_FAKE_PROCESSOR(BLT_PUM_Main_USERCMDProcess)
AZURN_FAKE_PROCESSOR(BLT_PUM_Main_EVT_BT_ACL_Process)
AZURN_FAKE_PROCESSOR(BLT_PUM_Main_EVT_BT_PairingProcess)
