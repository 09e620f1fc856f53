// The statistics' record in force, and the idle one.
#include "bt_hci_qos_events.h"

#include "azurn_record.h"

extern "C" const BTH_QOS_EVENTS BtH_IdleQosEvents = {
    .aclSend = [](void *, uint32_t) {},
    .aclReceive = [](void *, uint32_t) {},
    .completedPacket = [](void *, uint16_t) {},
    .flushedPacket = [](void *) {},
    .setMaxSlot = [](uint8_t) {},
};

AZURN_RECORD_CALLS(BTH_QOS_EVENTS, BtH_RegisterQosEvents, BtH_QosEvents, BtH_IdleQosEvents)
