// Controls of the recording fakes the HCI event handling calls (L2CAP, statistics, LE host,
// SDP, user manager). Every call is recorded in layer_calls() as "<name> <values>".
#pragma once

#include <cstdint>
#include <string>

namespace azurn_testing
{

// The peer's LMP features user_policy_tap() answers from (bit n of the 64).
extern uint64_t peer_lmp_features;
// Back to the default above (0).
void reset_hci_event_fakes();

} // namespace azurn_testing
