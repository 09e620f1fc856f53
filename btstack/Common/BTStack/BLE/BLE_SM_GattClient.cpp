// The GATT client's record of the Security Manager.
#include "BLE_SM_GattClient.h"

#include <atomic>

namespace
{
std::atomic<const BLE_SM_GATT_CLIENT *> client{nullptr};
} // namespace

extern "C" {

void BLE_SM_RegisterGattClient(const BLE_SM_GATT_CLIENT *record)
{
    client.store(record);
}

const BLE_SM_GATT_CLIENT *BLE_SM_GattClient(void)
{
    return client.load();
}

void BLE_SM_TellGattClient(uint32_t connIdx, uint32_t success)
{
    if (const BLE_SM_GATT_CLIENT *c = client.load())
        c->securityEvent(connIdx, success);
}
}
