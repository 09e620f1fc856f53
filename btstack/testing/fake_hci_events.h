// Controls of the recording fakes the HCI event handling calls (link policy, synchronous
// links, L2CAP, statistics, LE host, SDP, user manager). Every call is
// recorded in layer_calls() as "<name> <values>".
#pragma once

#include <cstdint>
#include <string>

namespace azurn_testing
{

// What BtH_Specific_ConnectSco answers (0: the caller raises the message).
extern uint32_t connect_sco_answer;
// The peer's LMP features BLT_PUM_HasLMPFeatureByBdAddr answers from (bit n of the 64).
extern uint64_t peer_lmp_features;
// Back to the defaults above (0, 0).
void reset_hci_event_fakes();

} // namespace azurn_testing
