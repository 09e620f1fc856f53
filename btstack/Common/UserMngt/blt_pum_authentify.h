/* Authentication of a user on demand. */
#pragma once

#include <stdint.h>

#include "blt_pum_user.h"

extern "C" {
/* Asks for a secured link when force is set or the pairing requires it. */
void BLT_PUM_UserAuthentify(BltUser *user, uint32_t force);
}
