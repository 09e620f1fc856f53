// Stands in for the start of a discovered device until the user commands are built: recorded
// as "BLM_API_StartDiscoveredUser <first address byte> <class of device>"; no user is started.
#include "blt_pum_discovered_user.h"
#include "fake_layers.h"

extern "C" uint16_t BLM_API_StartDiscoveredUser(const uint8_t *address, uint32_t classOfDevice, const char *)
{
    azurn_testing::record_call("BLM_API_StartDiscoveredUser %u 0x%x", address != nullptr ? address[0] : 0u,
                               classOfDevice);
    return 0xFFFF;
}
