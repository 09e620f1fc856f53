// The user manager's tests read the releases of idle links it arms, whether the release timer
// is real or not (linked with --wrap there): "BLT_PUM_SetReleaseConnOnTimer <user> <ms>".
#include "blt_pum_layers.h"
#include "fake_layers.h"

#include <string>

extern "C" void __wrap_BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t delayMs)
{
    azurn_testing::record_layer_call("BLT_PUM_SetReleaseConnOnTimer " + std::to_string(user) + " " +
                                     std::to_string(delayMs));
}
