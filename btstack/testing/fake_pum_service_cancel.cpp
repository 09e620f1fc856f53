// Stands in for the user manager's service-manager cancel (an empty operation there).
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BLT_PUM_ServiceManagerCancel(uint16_t user, uint32_t service)
{
    azurn_testing::record_call("BLT_PUM_ServiceManagerCancel %u %u", user, service);
}
