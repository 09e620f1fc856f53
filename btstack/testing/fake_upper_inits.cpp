// Stands in for the initialisations of the layers above L2CAP, the SDP layer's hiding of
// services and the HCI and L2CAP settings the user manager makes, until they are built: each
// call is recorded ("BtS_Set_ForbiddenServices 0x1212 0x1212 1 0").
#include "blt_pum_layers.h"
#include "fake_layers.h"

#define AZURN_FAKE_STEP(name)                                                                      \
    extern "C" void name(void)                                                                     \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

AZURN_FAKE_STEP(BtS_Init)
AZURN_FAKE_STEP(BtR_Init)
AZURN_FAKE_STEP(BtO_Init)
AZURN_FAKE_STEP(ATBT_init)
AZURN_FAKE_STEP(BLM_K7AB_Init)
AZURN_FAKE_STEP(BLT_Streaming_Reset)
AZURN_FAKE_STEP(BLT_API_Init)
AZURN_FAKE_STEP(Bt_QOS_Init)
AZURN_FAKE_STEP(ATBT_reset)

extern "C" {

void BtS_Set_ForbiddenServices(uint16_t high, uint16_t low, uint32_t forbidden, uint32_t last)
{
    azurn_testing::record_call("BtS_Set_ForbiddenServices 0x%x 0x%x %u %u", high, low, forbidden,
                               last);
}

void BtH_SetSimplePairingMode(uint32_t mode)
{
    azurn_testing::record_call("BtH_SetSimplePairingMode %u", mode);
}

// A controller with every feature bit of the first two bytes.
const uint8_t *BtH_GetLocalSuppfeatures(void)
{
    static const uint8_t features[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0x80};
    azurn_testing::record_layer_call("BtH_GetLocalSuppfeatures");
    return features;
}

void BtL_SetRequirementOfUpperLayerAck(uint32_t entry, uint32_t flag)
{
    azurn_testing::record_call("BtL_SetRequirementOfUpperLayerAck %u %u", entry, flag);
}
}
