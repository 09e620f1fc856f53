/* Calls of the HCI security and link handling into the user manager, as this layer makes
 * them. */
#pragma once

#include <stdint.h>

#include "blt_pum.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_user.h"
