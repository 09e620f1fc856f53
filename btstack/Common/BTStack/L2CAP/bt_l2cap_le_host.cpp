// The LE host's record of L2CAP, and the answers of an LE host that is not running.
#include "bt_l2cap_le_host.h"

#include <atomic>

namespace
{

std::atomic<const BTL_LE_HOST *> host{nullptr};

constexpr uint16_t kNoUser = 0xFFFF;

const BTL_LE_HOST kIdle = {
    [](uint16_t) { return kNoUser; },
    [](uint16_t, uint32_t) { return 0u; },
    [](uint16_t) { return 0u; },
    [](uint16_t, uint8_t *) { return 0u; },
    [](uint16_t) { return 0u; },
    [](uint8_t, uint8_t, const BLE_L2CAP_SIG_CONN_REQ *) { return 0u; },
    [](uint8_t, uint8_t, const BLE_L2CAP_SIG_CONN_RSP *) { return 0u; },
    [](uint8_t, const BLE_L2CAP_SIG_CREDIT *) { return 0u; },
    [](uint8_t, uint8_t, const BLE_L2CAP_SIG_DISCONNECTION *) { return 0u; },
    [](uint8_t, uint8_t, const BLE_L2CAP_SIG_DISCONNECTION *) { return 0u; },
};

} // namespace

extern "C" {

void BtL_RegisterLeHost(const BTL_LE_HOST *record)
{
    host.store(record);
}

const BTL_LE_HOST *BtL_LeHost(void)
{
    return host.load();
}

const BTL_LE_HOST *BtL_LeHostOrIdle(void)
{
    const BTL_LE_HOST *h = host.load();
    return h != nullptr ? h : &kIdle;
}
}
