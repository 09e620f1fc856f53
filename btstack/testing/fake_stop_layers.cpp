// Stands in for the application interface
// as the kernel layer's boot and stop sequence call them, until they are built.
#include "azurn_stop_layers.h"
#include "fake_layers.h"

extern "C" {

void BLT_API_AbortWaitingConnectionsEx(uint32_t)
{
    azurn_testing::record_layer_call("BLT_API_AbortWaitingConnectionsEx");
}

}
