// Records what the user manager's start and configuration ask of SDP, HCI, L2CAP, the GATT
// server, client, service module and tools, the AT engine and streaming, for the user manager's
// own tests (linked with --wrap), so that they read the start's sequence rather than what those
// layers do with it. The inits that register a layer's records with the layers below still run
// after they are recorded: without those records the start fails.
#include <stdint.h>

#include "fake_layers.h"

extern "C" {

void __real_BtS_Init(void);
void __wrap_BtS_Init(void)
{
    azurn_testing::record_layer_call("BtS_Init");
    __real_BtS_Init();
}

void __real_BtR_Init(void);
void __wrap_BtR_Init(void)
{
    azurn_testing::record_layer_call("BtR_Init");
    __real_BtR_Init();
}

void __wrap_ATBT_init(void)
{
    azurn_testing::record_layer_call("ATBT_init");
}

void __wrap_BLT_Streaming_Reset(void)
{
    azurn_testing::record_layer_call("BLT_Streaming_Reset");
}

void __wrap_ATBT_reset(void)
{
    azurn_testing::record_layer_call("ATBT_reset");
}

void __real_Bt_QOS_Init(void);
void __wrap_Bt_QOS_Init(void)
{
    azurn_testing::record_layer_call("Bt_QOS_Init");
    __real_Bt_QOS_Init();
}

void __real_BLP_GATT_ServerInit(void);
void __wrap_BLP_GATT_ServerInit(void)
{
    azurn_testing::record_layer_call("BLP_GATT_ServerInit");
    __real_BLP_GATT_ServerInit();
}

void __real_BLP_GATT_ClientInit(void);
void __wrap_BLP_GATT_ClientInit(void)
{
    azurn_testing::record_layer_call("BLP_GATT_ClientInit");
    __real_BLP_GATT_ClientInit();
}

uint32_t __wrap_BLM_GATT_Service_Init(void)
{
    azurn_testing::record_layer_call("BLM_GATT_Service_Init");
    return 1;
}

uint32_t __wrap_BLM_GATT_Tools_Init(void)
{
    azurn_testing::record_layer_call("BLM_GATT_Tools_Init");
    return 1;
}

void __wrap_BLP_GATT_ServerStart(void)
{
    azurn_testing::record_layer_call("BLP_GATT_ServerStart");
}

uint16_t __wrap_BtS_Set_ForbiddenServices(uint16_t high, uint16_t low, uint32_t forbidden,
                                          uint32_t last)
{
    azurn_testing::record_call("BtS_Set_ForbiddenServices 0x%x 0x%x %u %u", high, low, forbidden,
                               last);
    return 0;
}

void __wrap_BtH_SetSimplePairingMode(uint8_t mode)
{
    azurn_testing::record_call("BtH_SetSimplePairingMode %u", mode);
}

// A controller with every feature bit of the first two bytes.
uint32_t __wrap_BtH_GetLocalSuppfeatures(uint8_t *out)
{
    static const uint8_t record[10] = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x80};
    azurn_testing::record_layer_call("BtH_GetLocalSuppfeatures");
    for (int i = 0; i < 10; i++)
        out[i] = record[i];
    return 1;
}

void __wrap_BtL_SetRequirementOfUpperLayerAck(uint32_t entry, uint8_t flag)
{
    azurn_testing::record_call("BtL_SetRequirementOfUpperLayerAck %u %u", entry, flag);
}
}
