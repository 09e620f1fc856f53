// What device identification reads and writes of the users, for the record the start
// registers.
#include "blt_pum_did_users.h"

#include "blm_user.h"

namespace
{

// Null means either that the handle has no RAM user or that no behaviour is stored for it.
const BLM_DID_BEHAVIOR_T *behaviour(uint16_t userHandle)
{
    const BltUser *user = BLM_USER_GetRamUser(userHandle);
    return user != nullptr ? user->behaviour : nullptr;
}

uint8_t remote_features(uint16_t userHandle)
{
    const BltUser *user = BLM_USER_GetRamUser(userHandle);
    return user != nullptr ? user->aux : 0;
}

// Answers 0 and stores nothing when the handle has no RAM user.
uint32_t identify(uint16_t userHandle, const BLM_DID_DEVICE_T *device)
{
    BltUser *user = BLM_USER_GetRamUser(userHandle);
    if (user == nullptr)
        return 0;
    BLM_DID_StoreBehavior(user, device);
    return 1;
}

const BLM_DID_USERS kUsers = {
    .behaviour = behaviour,
    .remote_features = remote_features,
    .identify = identify,
    .add_pnp = BLM_USER_AddPNPInformation,
    .clear_pnp = BLM_USER_ClearPNPInformation,
    .forget_identities = BLT_PUM_SetAllUsersNotIdentified,
};

} // namespace

extern "C" {

const BLM_DID_USERS *BLT_PUM_DidUsers(void)
{
    return &kUsers;
}

// Both pointers must be non-null; identify() rules out a missing user before it calls.
void BLM_DID_StoreBehavior(BltUser *user, const BLM_DID_DEVICE_T *device)
{
    user->didModel = device->modelId;
    // Only the pointer is kept, so the behaviour record must stay valid as long as the user refers
    // to it.
    user->behaviour = device->behavior;
    user->identified = 1;
}
}
