// Controls of the recording fakes the HCI event handling calls (L2CAP, statistics, LE host,
// SDP, user manager). Every call is recorded in layer_calls() as "<name> <values>".
#pragma once

#include <cstdint>
#include <string>

namespace azurn_testing
{

// BLT_PUM_IsRoleSwitchPolicyAllowed.
extern uint32_t role_switch_allowed;
// The peer's LMP features BLT_PUM_HasLMPFeatureByBdAddr answers from (bit n of the 64).
extern uint64_t peer_lmp_features;
// The SDP layer's UUID counters of 16, 32 and 128 bits (non-zero: some are not listed).
extern uint32_t sdp_uuid16_missing, sdp_uuid32_present, sdp_uuid128_present;
// Back to the defaults above (1, 0, 0, 0, 0).
void reset_hci_event_fakes();

} // namespace azurn_testing
