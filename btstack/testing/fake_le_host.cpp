// Stands in for the LE host's GATT initialisations until they are built: each call is recorded
// by name.
#include "blt_pum_layers.h"
#include "fake_layers.h"

#define AZURN_FAKE_STEP(name)                                                                      \
    extern "C" void name(void)                                                                     \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

AZURN_FAKE_STEP(BLM_GATT_Service_Init)
AZURN_FAKE_STEP(BLM_GATT_Tools_Init)
