// Records the releases of idle links the user manager arms in its own tests, instead of the
// timer (linked with --wrap there): "BLT_PUM_SetReleaseConnOnTimer <user> <ms>".
#include "blt_pum_release_timer.h"
#include "fake_layers.h"

#include <string>

extern "C" void __wrap_BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t milliseconds)
{
    azurn_testing::record_layer_call("BLT_PUM_SetReleaseConnOnTimer " + std::to_string(user) + " " +
                                     std::to_string(milliseconds));
}
