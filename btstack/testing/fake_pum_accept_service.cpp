// Stands in for the user manager's acceptance of incoming services.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BLT_PUM_AcceptServiceMngr(uint32_t service, uint16_t user, uint8_t channel)
{
    azurn_testing::record_call("BLT_PUM_AcceptServiceMngr %u %u %u", service, user, channel);
}
