// Stands in for the user table's address lookup until it is built: the address of a loaded
// fake user.
#include "blm_user.h"
#include "bto_layers.h"

#include <string.h>

extern "C" uint32_t BLM_USER_GetBDAddr(uint16_t user, uint8_t *address)
{
    const uint8_t *known = BLM_USER_Get_BDAddr(user);
    if (known == nullptr || address == nullptr)
        return 0;
    memcpy(address, known, 6);
    return 1;
}
