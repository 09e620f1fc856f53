// The GATT server's and client's records in force, as their inits registered them.
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"

#include <atomic>

namespace
{

std::atomic<const BT_ATT_GATT_SERVER *> server{nullptr};
std::atomic<const BT_ATT_GATT_CLIENT *> client{nullptr};

} // namespace

extern "C" {

void Bt_ATT_RegisterGattServer(const BT_ATT_GATT_SERVER *record)
{
    server = record;
}

const BT_ATT_GATT_SERVER *Bt_ATT_GattServer(void)
{
    return server;
}

void Bt_ATT_RegisterGattClient(const BT_ATT_GATT_CLIENT *record)
{
    client = record;
}

const BT_ATT_GATT_CLIENT *Bt_ATT_GattClient(void)
{
    return client;
}

} // extern "C"
