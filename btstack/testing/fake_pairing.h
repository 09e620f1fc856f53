// Controls of the recording fakes the HCI security and link handling calls in the user manager
// and of the security levels the HCI tests' L2CAP record answers (link_event_records.h): the
// answers below; BLT_PUM_SetReleaseConnOnTimer is recorded as "BLT_PUM_SetReleaseConnOnTimer
// <user> <ms>".
#pragma once

#include <cstdint>

namespace azurn_testing
{

struct PairingAnswers {
    uint8_t localIoCapability = 1;    // BLT_PUM_GetSimplePairingIOcapability: DisplayYesNo
    uint8_t remoteIoCapability = 255; // BLT_PUM_GetRemoteSimplePairingIOcapability: unknown
    uint16_t autoRoleSwitch = 0;      // BLT_PUM_GetAutoRoleSwitchState
    uint8_t maxServiceLevel = 0;      // the highest security level L2CAP's services require
    uint8_t minServiceLevel = 0;      // the lowest
};
// Set (the defaults above come back with reset_pairing_answers).
void set_pairing_answers(const PairingAnswers &answers);
PairingAnswers pairing_answers();
void reset_pairing_answers();
// The answers in force.
PairingAnswers pairing_answers();

} // namespace azurn_testing
