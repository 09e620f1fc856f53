// The inits of the LE users, LE GAP and the Security Manager for the tests of the layers around
// the LE host (linked with --wrap on those binaries only): recorded, then run, since the
// controller's start sets the random address and the IRK under the locks the inits create, and
// the stack's start checks the records they register.
#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "fake_layers.h"

#define AZURN_TAP_AND_RUN(name)                                                                    \
    extern "C" void __real_##name(void);                                                           \
    extern "C" void __wrap_##name(void)                                                            \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
        __real_##name();                                                                           \
    }

AZURN_TAP_AND_RUN(BLE_User_Init)
AZURN_TAP_AND_RUN(BLE_GAP_Init)
AZURN_TAP_AND_RUN(BLE_SM_Init)
