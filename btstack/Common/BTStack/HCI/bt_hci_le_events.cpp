// The LE host's record in force.
#include "bt_hci_le_events.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTH_LE_EVENTS, BtH_RegisterLEEvents, BtH_LEEvents)
