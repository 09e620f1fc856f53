// The Security Manager's record in force.
#include "bt_hci_le_security_events.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTH_LE_SECURITY_EVENTS, BtH_RegisterLESecurityEvents, BtH_LESecurityEvents)
