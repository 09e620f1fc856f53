// The LE host as HCI's tests see it: records in place of GAP's and the Security Manager's
// that record each call HCI makes into layer_calls(), with its values, and answer as the
// tests set them.
#pragma once

#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "scoped_record.h"

namespace azurn_testing
{

// Calls are recorded as "<LE host function> <values>", e.g. "BLE_GAP_DisconnectCb 0x00 0";
// the resolvable private address is C0 00 00 then the three random bytes (top bits 01), so
// that a test finds them in LE Set Random Address.
const BTH_LE_EVENTS *recording_le_events();
const BTH_LE_SECURITY_EVENTS *recording_le_security_events();
// What the recording record answers HCI's question for the LE user of an address (0xFFFF,
// none, at start).
void set_le_user_answer(uint16_t user);

// Both recording records in force for the scope.
struct RecordingLeHost {
    ScopedRecord<BTH_LE_EVENTS> gap{BtH_RegisterLEEvents, BtH_LEEvents, recording_le_events()};
    ScopedRecord<BTH_LE_SECURITY_EVENTS> security{
        BtH_RegisterLESecurityEvents, BtH_LESecurityEvents, recording_le_security_events()};
};

} // namespace azurn_testing
