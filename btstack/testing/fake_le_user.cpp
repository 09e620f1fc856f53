// Stands in for the LE users until they are built: the LE user of connection index i is 40 + i.
#include "bt_l2cap_layers.h"

extern "C" uint16_t BLE_User_GetUserHandleFromConnIdx(uint16_t connIdx)
{
    return connIdx < 6 ? static_cast<uint16_t>(40 + connIdx) : 0xFFFF;
}
