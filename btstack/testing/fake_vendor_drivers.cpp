// Stands in for the vendor drivers other than CSR until they are built: each call is recorded
// by name.
#include "bt_hci_csr.h"
#include "bt_hci_init.h"
#include "bt_hci_vendors.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{

// Plays a vendor driver whose initialisation is over at its first event. The generated
// SpecificInit functions come here, where the event is recorded and the HCI start is moved on to
// its generic stage; the generated SpecificCmdComplete functions leave a record and nothing else.
uint32_t driver(const char *name, uint32_t event)
{
    char text[64];
    snprintf(text, sizeof text, "%s %u", name, static_cast<unsigned>(event));
    azurn_testing::record_layer_call(text);
    // A driver that hands over at once, as a finished one does.
    BtH_SetInitStage(BTH_STAGE_GENERIC);
    // The stage is set before the timer is armed, so the stage is already the generic one when the
    // timer runs out.
    BTH_ARM_TIMER(BtH_Init_Timer, 10);
    return BTH_INITPHASE_GENERIC;
}

} // namespace

// The argument is the driver's prefix, pasted into the function names and the recorded text:
// BtHBroadcom gives BtHBroadcomSpecificInit, and event 3 is recorded as "BtHBroadcomSpecificInit
// 3".
#define AZURN_FAKE_DRIVER(name)                                                                    \
    extern "C" uint32_t name##SpecificInit(uint32_t event, uint16_t, uint8_t, BLM_BUF *)           \
    {                                                                                              \
        return driver(#name "SpecificInit", event);                                                \
    }                                                                                              \
    extern "C" void name##SpecificCmdComplete(uint16_t, uint8_t, const uint8_t *, uint32_t)        \
    {                                                                                              \
        azurn_testing::record_layer_call(#name "SpecificCmdComplete");                             \
    }

#define AZURN_FAKE_EVENT(name)                                                                     \
    extern "C" void name(uint8_t, uint32_t, const uint8_t *)                                       \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

AZURN_FAKE_DRIVER(BtHBroadcom)

extern "C" {
// Defined here, not just declared, so references to it link; it starts zeroed and this code does
// not assign it.
BtH_Broadcom_FMRDSCb BtHBroadcomFMRDSCmdCompleteCb;
}
