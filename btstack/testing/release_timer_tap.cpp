// Records the cancelled releases of idle links in the tests that run L2CAP without the
// platform's timers (linked with --wrap).
#include "blt_pum_release_timer.h"
#include "fake_layers.h"

#include <string>

extern "C" void __wrap_BLT_PUM_ClearReleaseConnOnTimer(uint16_t user)
{
    azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " + std::to_string(user));
}
