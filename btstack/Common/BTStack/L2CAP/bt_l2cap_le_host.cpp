// The LE host's record of L2CAP, and the answers of an LE host that is not running.
#include "bt_l2cap_le_host.h"

#include "azurn_record.h"

namespace
{

constexpr uint16_t kNoUser = 0xFFFF;

} // namespace

extern "C" const BTL_LE_HOST BtL_IdleLeHost = {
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

AZURN_RECORD_CALLS(BTL_LE_HOST, BtL_RegisterLeHost, BtL_LeHost, BtL_IdleLeHost)
