// The LE link of the LE host's fuzz targets: the HCI link of handle 1 to a fixed peer, known
// to L2CAP, whose LE user is 40 and connected. Its connection index.
#pragma once

#include "BLE_User.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"

#include <cstdint>

inline uint16_t fuzz_le_user_link()
{
    static const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
    BtH_Init_ConnTable();
    const uint16_t conn = BtH_Alloc_Conn(peer, BTH_LINK_ACL);
    BtHConnRec &l = BtHConn[conn];
    l.linkType = BTH_LINK_ACL;
    l.type = BTH_CTRLR_TYPE_LE;
    l.ConnHnd = 1;
    BtL_Update_Conn(&l);
    BLE_USER_INFO &user = BleUserInfo.users[0];
    user.free = 0;
    user.connHandle = 1;
    user.connIdx = conn;
    return conn;
}

// The same link made as an LE connection in the given role (central: the local side is
// central); BTH_MAX_CONN when the table refuses it.
inline uint16_t fuzz_le_user_link_as(bool central)
{
    static const BLE_GAP_ADDRESS peer = {{1, 2, 3, 4, 5, 6}, 0};
    BtH_Init_ConnTable();
    const uint16_t conn = BtH_Alloc_LE_Conn(&peer, 1, central ? 0 : 1, 24, 0, 400, 0);
    if (conn >= BTH_MAX_CONN)
        return BTH_MAX_CONN;
    BtL_Update_Conn(&BtHConn[conn]);
    BLE_USER_INFO &user = BleUserInfo.users[0];
    user.free = 0;
    user.connHandle = 1;
    user.connIdx = conn;
    return conn;
}
