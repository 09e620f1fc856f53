#include "btk_layer.h"
#include "fake_layers.h"

namespace azurn_testing
{

void set_layer_state(uint32_t state)
{
    Btk_SetBtkLayerState(state);
}

} // namespace azurn_testing
