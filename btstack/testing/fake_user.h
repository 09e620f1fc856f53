// The user manager's users as the lower layers see them, until the user manager is built.
#pragma once

#include "blm_user.h"

#include <cstdint>
#include <string>

namespace azurn_testing
{

// Forgets every user: none loaded, none with a stored record, no call counted.
void users_reset();
// Loads a user (a zeroed record) and gives it a store index in the user table (above 4: no
// record).
BLM_USER_RAM *load_ram_user(uint16_t user, uint16_t flash_index = 5);
// The address BLM_USER_GetUserFromBDAdd knows a loaded user by.
void set_user_address(uint16_t user, const uint8_t *address);
// BLT_PUM_SetAllUsersNotIdentified calls since the reset.
int not_identified_calls();
// The identity fake counts its calls here.
void count_not_identified();
// What the pairing setters kept for the user.
std::string pin_code(uint16_t user);
uint32_t pairing_value(uint16_t user);

} // namespace azurn_testing
