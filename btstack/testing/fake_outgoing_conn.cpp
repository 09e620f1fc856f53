// Stands in for the HCI layer's outgoing-connection queries (read from the busy state and the
// link table) and its SCO hooks (recorded as "<name> <last address byte> <value>") until they
// are built.
#include "bt_hci_conn.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface_layers.h"
#include "fake_layers.h"

#include <string>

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

uint32_t BtH_CheckConn(const uint8_t *address)
{
    return BtH_Find_Link(address, BTH_LINK_ACL) != nullptr ? 1 : 0;
}

void BtH_SetScoConnInProg(const uint8_t *address)
{
    azurn_testing::record_layer_call("BtH_SetScoConnInProg " + std::to_string(address[5]));
}

void BtH_SeteSCOForbidden(const uint8_t *address, uint8_t value)
{
    azurn_testing::record_layer_call("BtH_SeteSCOForbidden " + std::to_string(address[5]) + " " + std::to_string(value));
}
}
