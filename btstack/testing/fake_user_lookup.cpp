// Stands in for the user manager's look-up of BR/EDR users by address until it is built
// (apart from the users' records, which the storage tests load): every device is user 0.
#include "blm_user.h"

extern "C" uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address)
{
    return address != nullptr ? 0 : BLM_USER_INVALID_HANDLE;
}
