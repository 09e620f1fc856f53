// Stands in for the user manager's timer that releases an idle ACL link.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t delayMs)
{
    azurn_testing::record_call("BLT_PUM_SetReleaseConnOnTimer %u %u", user, static_cast<unsigned>(delayMs));
}
