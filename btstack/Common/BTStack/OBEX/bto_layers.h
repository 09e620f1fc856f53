/* What the OBEX engine asks of the user management: a user's address and a service's name. */
#pragma once

#include <stdint.h>

#include "blm_user.h"

extern "C" {
const char *BLT_PUM_GetAzurnServiceString(uint32_t service);
}
