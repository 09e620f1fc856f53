// Stands in for the kernel layer's life cycle and state until it is built.
#include "azurn_layers.h"
#include "bt_hci_layers.h"
#include "fake_layers.h"

#include <atomic>

namespace
{
std::atomic<uint32_t> layer_state{0};
} // namespace

namespace azurn_testing
{

void set_layer_state(uint32_t state)
{
    layer_state = state;
}

} // namespace azurn_testing

extern "C" uint32_t Btk_GetBtkLayerState(void)
{
    return layer_state;
}

extern "C" void Azurn_LifeCycle_Init(void)
{
    azurn_testing::record_layer_call("Azurn_LifeCycle_Init");
}

extern "C" void Azurn_LifeCycle_Destroy(void)
{
    azurn_testing::record_layer_call("Azurn_LifeCycle_Destroy");
}
