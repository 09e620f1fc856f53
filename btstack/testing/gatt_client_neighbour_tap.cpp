#include "gatt_client_neighbour_tap.h"

#include "BLE_User.h"
#include "fake_layers.h"
#include "l2cap_neighbours.h"

namespace azurn_testing
{

void set_improve_security_answer(uint32_t answer)
{
    L2capNeighbours answers = l2cap_neighbours();
    answers.leImproveSecurity = answer;
    set_l2cap_neighbours(answers);
}

} // namespace azurn_testing

extern "C" {

uint32_t __wrap_BLE_User_Disconnect(uint16_t userHandle)
{
    azurn_testing::record_call("BLE_User_Disconnect %u", userHandle);
    return 1;
}
}
