/*
 * Lets a test set the BTK layer's state directly.
 */
#include "btk_layer.h"
#include "recorded_calls.h"

namespace azurn_testing
{

void set_layer_state(uint32_t state)
{
    Btk_SetBtkLayerState(state);
}

} // namespace azurn_testing
