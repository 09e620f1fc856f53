// What the user manager answers the HCI event handling in the HCI tests.
#include "fake_hci_events.h"

namespace azurn_testing
{

uint64_t peer_lmp_features;

void reset_hci_event_fakes()
{
    peer_lmp_features = 0;
}

} // namespace azurn_testing
