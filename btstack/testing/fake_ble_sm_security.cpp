// The Security Manager's view of an LE user's security as the L2CAP tests set it (linked with
// --wrap).
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" {

uint32_t __wrap_BLE_SM_GetSecurityLevel(uint16_t, uint32_t)
{
    return azurn_testing::l2cap_neighbours().leLevel;
}

uint32_t __wrap_BLE_SM_HasEncryptInfo(uint16_t)
{
    return azurn_testing::l2cap_neighbours().leEncryptInfo;
}

uint32_t __wrap_BLE_SM_GetKeySize(uint16_t, uint8_t *size)
{
    if (azurn_testing::l2cap_neighbours().leKeyKnown == 0)
        return 0;
    *size = azurn_testing::l2cap_neighbours().leKeySize;
    return 1;
}
}
