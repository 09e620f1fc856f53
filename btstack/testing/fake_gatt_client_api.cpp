// Stands in for the GATT client's application entry points until the client is built: each
// call is recorded with its arguments; an MTU exchange is reported sent and never answered.
#include "blp_gatt_client.h"
#include "fake_layers.h"

extern "C" {

BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(uint8_t enable)
{
    azurn_testing::record_call("BLP_GATT_API_Client_EnableAutomaticMTUNegotiation %u", enable);
    return 0;
}

BLP_GATT_STATUS BLP_GATT_API_Client_ExchangeMTU(uint16_t userHandle, uint16_t mtu, BLP_GATT_CLIENT_CALLBACK,
                                                uint32_t context)
{
    azurn_testing::record_call("BLP_GATT_API_Client_ExchangeMTU %u %u %u", userHandle, mtu, context);
    return BLP_GATT_REQUEST_SENT_OK;
}
}
