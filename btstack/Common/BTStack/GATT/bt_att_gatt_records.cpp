// The GATT server's and client's records in force, as their inits registered them, and the idle
// ones.
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"

#include "azurn_record.h"

namespace
{

// Supplies do-nothing GATT server and client records and the calls that register and fetch the
// ones in force. Because the getters fall back to these idle records, the bearer code calls
// through the result without testing it for null. The small empty functions are shared by members
// with the same signature.
void bearer_opened(uint16_t, uint16_t, uint32_t, uint16_t) {}
void bearer_event(uint16_t) {}
void mtu_settled(uint16_t, uint16_t) {}
void range_request(uint16_t, uint16_t, uint16_t) {}
void typed_request(uint16_t, uint16_t, uint16_t, BLP_ATT_UUID) {}
void value_request(uint16_t, uint16_t, uint16_t, BLM_BUF *) {}

} // namespace

// A new member needs an entry here, or its pointer is null and calling it crashes. The exchange
// returns 1, so bt_att_exchange_mtu_request leaves the MTU unchanged.
extern "C" const BT_ATT_GATT_SERVER Bt_ATT_IdleGattServer = {
    .connect = bearer_opened,
    .disconnect = bearer_event,
    .newMTUNegotiated = mtu_settled,
    .exchangeMTURequest = [](uint16_t, uint16_t, uint16_t) { return 1u; },
    .findInformationRequest = range_request,
    .findByTypeValueRequest = [](uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, BLM_BUF *) {},
    .readByTypeRequest = typed_request,
    .readRequest = [](uint16_t, uint16_t) {},
    .readBlobRequest = range_request,
    .readMultipleRequest = [](uint16_t, uint16_t, BLM_BUF *) {},
    .readByGroupTypeRequest = typed_request,
    .writeRequest = value_request,
    .prepareWriteRequest = [](uint16_t, uint16_t, uint16_t, uint16_t, BLM_BUF *) {},
    .executeWriteRequest = [](uint16_t, uint8_t) {},
    .handleValueConfirmation = bearer_event,
    .writeCommandRequest = value_request,
    .signedWriteCommandRequest = value_request,
};

// The empty responses table holds null pointers, unlike the members above it, so a handler taken
// from it must be tested before the call.
extern "C" const BT_ATT_GATT_CLIENT Bt_ATT_IdleGattClient = {
    .connect = bearer_opened,
    .disconnect = bearer_event,
    .newMTUNegotiated = mtu_settled,
    .responses = {},
};

AZURN_RECORD_CALLS(BT_ATT_GATT_SERVER, Bt_ATT_RegisterGattServer, Bt_ATT_GattServer,
                   Bt_ATT_IdleGattServer)
AZURN_RECORD_CALLS(BT_ATT_GATT_CLIENT, Bt_ATT_RegisterGattClient, Bt_ATT_GattClient,
                   Bt_ATT_IdleGattClient)
