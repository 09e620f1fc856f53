// The Security Manager's record in force, and the idle one.
#include "bt_hci_le_security_events.h"

#include "azurn_record.h"

extern "C" const BTH_LE_SECURITY_EVENTS BtH_IdleLESecurityEvents = {
    [](const uint8_t *) {},
    [](BLE_GAP_ADDRESS *, uint8_t *) {},
    [](uint16_t, BLM_BUF *) {},
    [](uint16_t, uint32_t, uint32_t) {},
    [](uint16_t) {},
};

AZURN_RECORD_CALLS(BTH_LE_SECURITY_EVENTS, BtH_RegisterLESecurityEvents, BtH_LESecurityEvents,
                   BtH_IdleLESecurityEvents)
