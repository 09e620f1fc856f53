// Stands in for the HCI audio-link requests of the trace decoder and the
// connection manager until the HCI core builds them: each call is recorded with its address and argument.
#include "blm_debug_layers.h"
#include "bt_hci_interface_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{

void record(const char *name, const uint8_t *a, unsigned argument)
{
    char text[96];
    snprintf(text, sizeof text, "%s %02x%02x%02x%02x%02x%02x %u", name, a[5], a[4], a[3], a[2],
             a[1], a[0], argument);
    azurn_testing::record_layer_call(text);
}

} // namespace

extern "C" {

void BtH_Add_Audio_Link(const uint8_t *address)
{
    record("BtH_Add_Audio_Link", address, 0);
}

void BtH_Remove_Audio_Link(const uint8_t *address)
{
    record("BtH_Remove_Audio_Link", address, 0);
}

void BtH_Change_SCO_PacketType(const uint8_t *address, uint16_t packetTypes)
{
    record("BtH_Change_SCO_PacketType", address, packetTypes);
}

} // extern "C"
