// Records the releases of idle links that the tests arm and cancel, whether the release timer
// is real or not (linked with --wrap): "BLT_PUM_SetReleaseConnOnTimer <user> <ms>" and
// "BLT_PUM_ClearReleaseConnOnTimer <user>".
#include "blt_pum_release_timer.h"
#include "fake_layers.h"

#include <string>

extern "C" {

void __wrap_BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t milliseconds)
{
    azurn_testing::record_layer_call("BLT_PUM_SetReleaseConnOnTimer " + std::to_string(user) + " " +
                                     std::to_string(milliseconds));
}

void __wrap_BLT_PUM_ClearReleaseConnOnTimer(uint16_t user)
{
    azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " + std::to_string(user));
}
}
