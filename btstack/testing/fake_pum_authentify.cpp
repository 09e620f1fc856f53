// Stands in for the authentication of a user on demand until pairing supervision is built:
// recorded as "BLT_PUM_UserAuthentify <handle> <force>".
#include "blt_pum_authentify.h"
#include "fake_layers.h"

extern "C" void BLT_PUM_UserAuthentify(BltUser *user, uint32_t force)
{
    azurn_testing::record_call("BLT_PUM_UserAuthentify %u %u", user != nullptr ? user->handle : 0xFFFFu, force);
}
