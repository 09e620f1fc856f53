// Stands in for the HCI layer's outgoing-connection queries until they are built, read from
// the busy state and the link table.
#include "bt_hci_conn.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface_layers.h"

extern "C" {

uint32_t BtH_IsNewConnAllowed(void)
{
    return BtH_GetBusyState() == BTH_BUSY_IDLE ? 1 : 0;
}

uint32_t BtH_IsPendingConn(const uint8_t *address)
{
    const uint16_t i = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    return i != BTH_INVALID_IDX && BtHConn[i].ConnHnd == BTH_CONN_PENDING ? 1 : 0;
}
}
