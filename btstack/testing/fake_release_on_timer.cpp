// Stands in for the user manager's release of connections on timer until it is built.
#include "fake_layers.h"

#include <string>

extern "C" void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user)
{
    azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " + std::to_string(user));
}
