// Stands in for the user-table calls SDP makes until the user table is built: a user is
// started when it is loaded, and never pairing.
#include "bt_sdp_layers.h"
#include "blm_user.h"

extern "C" {

uint32_t BLM_USER_IsStarted(uint16_t userHandle)
{
    return BLM_USER_GetRamUser(userHandle) != nullptr ? 1 : 0;
}

uint16_t BLM_USER_Load(const uint8_t *address)
{
    return BLM_USER_GetUserFromBDAdd(address);
}

uint32_t BLM_USER_IsPairing(uint16_t)
{
    return 0;
}
}
