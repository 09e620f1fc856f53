// Stands in for the L2CAP structure dump until L2CAP is built.
#include "blm_debug_layers.h"
#include "fake_layers.h"

extern "C" void BtL_ShowStructs(void)
{
    azurn_testing::record_layer_call("BtL_ShowStructs");
}
