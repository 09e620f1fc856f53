// Controls of what the user manager answers the HCI event handling in the HCI tests.
#pragma once

#include <cstdint>
#include <string>

namespace azurn_testing
{

// The peer's LMP features tested_user_manager() answers from (bit n of the 64).
extern uint64_t peer_lmp_features;
// Back to the default above (0).
void reset_hci_event_fakes();

} // namespace azurn_testing
