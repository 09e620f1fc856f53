// The BIP initiator is not built in this system: known events are taken silently.
#include "blm_bip_initiator.h"

#include "azurn_assert.h"
#include "azurn_log.h"

extern "C" {

void BLM_BIP_Initiator_EventTest_CB(void *, uint32_t event)
{
    if (event <= 8 || event == 11 || event == 12)
        return;
    OZL_LOG(rt_post, SUP_LOG_INFO, "BLM_AVRCP_Bip_Initiator_CB : default case");
    azurn_soft_assert(0, __func__, __LINE__, "0");
}
}
