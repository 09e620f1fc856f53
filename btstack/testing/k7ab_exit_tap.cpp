// Records the K7 bridge's end for the tests of the stack's exit (linked with --wrap).
#include "blm_k7ab.h"
#include "fake_layers.h"

extern "C" {

void __wrap_BLM_K7AB_ThreadExit(void)
{
    azurn_testing::record_layer_call("BLM_K7AB_ThreadExit");
}

void __wrap_BLM_K7AB_ThreadDelete(void)
{
    azurn_testing::record_layer_call("BLM_K7AB_ThreadDelete");
}
}
