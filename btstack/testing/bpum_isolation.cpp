// Keeps the user manager out of the HCI layer's own tests: in the binaries linked with
// --wrap=BLT_PUM_Main the stack task hands BPUM's messages here, where each one is only
// recorded ("BLT_PUM_Main 0x3000002"), so that a controller's report starts nothing above HCI.
#include "fake_layers.h"

#include <cstdint>

extern "C" void __wrap_BLT_PUM_Main(uint32_t msgId, uint32_t)
{
    azurn_testing::record_call("BLT_PUM_Main 0x%x", msgId);
}
