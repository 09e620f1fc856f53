// Stands in for the layers the HCI event handling calls until they are built.
#include "fake_hci_events.h"

#include "bt_hci_acl.h"
#include "bt_hci_eir.h"
#include "bt_hci_evt_layers.h"
#include "bt_hci_inquiry.h"
#include "fake_layers.h"

#include <cstdarg>
#include <cstdio>

namespace azurn_testing
{

uint64_t peer_lmp_features;

void reset_hci_event_fakes()
{
    peer_lmp_features = 0;
}

} // namespace azurn_testing

namespace
{

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void record(const char *format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    azurn_testing::record_layer_call(text);
}

} // namespace

extern "C" {

void __wrap_BtL_LP_ConnectInd(void *)
{
    record("BtL_LP_ConnectInd");
}

void __wrap_BtL_LP_DisconnectInd(const uint8_t *, uint32_t ctrlType)
{
    record("BtL_LP_DisconnectInd %u", static_cast<unsigned>(ctrlType));
}

void __wrap_Bt_QOS_flushed_packet(void *)
{
    record("Bt_QOS_flushed_packet");
}

void __wrap_Bt_QOS_SetMaxSlot(uint8_t slots)
{
    record("Bt_QOS_SetMaxSlot %u", slots);
}
}

extern "C" void __wrap_Bt_QOS_ACL_send(void *, uint32_t length)
{
    record("Bt_QOS_ACL_send %u", static_cast<unsigned>(length));
}

extern "C" void __wrap_Bt_QOS_ACL_receive(void *, uint32_t length)
{
    record("Bt_QOS_ACL_receive %u", static_cast<unsigned>(length));
}
