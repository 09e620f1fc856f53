// Stands in for the Security Manager's answer to a peer asking for more security.
#include "BLE_SM.h"
#include "fake_layers.h"
#include "l2cap_neighbours.h"

extern "C" uint32_t BLE_SM_ImproveSecurityLevel(uint16_t user)
{
    azurn_testing::record_call("BLE_SM_ImproveSecurityLevel %u", user);
    return azurn_testing::l2cap_neighbours().leImproveSecurity;
}
