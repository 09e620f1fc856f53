// RAM users of the user manager put in place by a test, with the handle and the store index the
// test names.
#pragma once

#include "blm_user.h"

#include <cstdint>

namespace azurn_testing
{

// Every RAM slot free and the user table without users.
void users_reset();
// Puts a RAM user of that handle in a slot (its address 0xA0 + handle, then zeros) and gives it
// a store index in the user table (above 4: no record).
BltUser *load_ram_user(uint16_t user, uint16_t flash_index = 5);
// The address of the RAM user, as BLM_USER_GetUserFromBDAdd knows it.
void set_user_address(uint16_t user, const uint8_t *address);

} // namespace azurn_testing
