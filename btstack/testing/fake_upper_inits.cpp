// Stands in for the initialisations of the layers above L2CAP until they are built: each call
// is recorded by name.
#include "blt_pum_layers.h"
#include "fake_layers.h"

#define AZURN_FAKE_STEP(name)                                                                      \
    extern "C" void name(void)                                                                     \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

AZURN_FAKE_STEP(ATBT_init)
AZURN_FAKE_STEP(BLT_Streaming_Reset)
AZURN_FAKE_STEP(ATBT_reset)
