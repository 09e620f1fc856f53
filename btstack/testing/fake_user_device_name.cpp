// Stands in for the user manager's device names: every user is "peer-<handle>".
#include "blm_user.h"

#include <cstdio>

extern "C" uint16_t BLM_USER_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    snprintf(buffer, size, "peer-%u", userHandle);
    return 2;
}
