// The statistics' record in force.
#include "bt_hci_qos_events.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTH_QOS_EVENTS, BtH_RegisterQosEvents, BtH_QosEvents)
