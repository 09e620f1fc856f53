// Taps the GATT client's calls into the Security Manager and the LE users, in the client's
// own tests (linked with --wrap): recorded, the security request answered as the case sets.
#pragma once

#include <cstdint>

namespace azurn_testing
{

// What BLE_SM_ImproveSecurityLevel answers (its tap is the LE host's): 1 security started, 0 not.
void set_improve_security_answer(uint32_t answer);

} // namespace azurn_testing
