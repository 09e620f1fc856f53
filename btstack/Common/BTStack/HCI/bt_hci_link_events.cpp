// L2CAP's record in force.
#include "bt_hci_link_events.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTH_LINK_EVENTS, BtH_RegisterLinkEvents, BtH_LinkEvents)
