// What the user manager answers the HCI event handling in the HCI tests.
#include "fake_hci_events.h"

#include "blt_pum.h"

namespace azurn_testing
{

uint64_t peer_lmp_features;

void reset_hci_event_fakes()
{
    peer_lmp_features = 0;
}

} // namespace azurn_testing

extern "C" {

uint32_t __wrap_BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *, uint32_t bit)
{
    return bit < 64 ? static_cast<uint32_t>(azurn_testing::peer_lmp_features >> bit & 1) : 0;
}
}
