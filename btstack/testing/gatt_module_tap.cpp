// Taps of the GATT service module for the tests that read what the stack's exit stops (linked
// with --wrap on those binaries only): the exit's destroys are only recorded.
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "fake_layers.h"

extern "C" {

uint32_t __wrap_BLM_GATT_Tools_Destroy(void)
{
    azurn_testing::record_layer_call("BLM_GATT_Tools_Destroy");
    return 0;
}

uint32_t __wrap_BLM_GATT_Service_Destroy(void)
{
    azurn_testing::record_layer_call("BLM_GATT_Service_Destroy");
    return 0;
}
}
