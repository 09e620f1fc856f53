// The statistics' record in force, and the channels' traffic to it.
#include "bt_l2cap_qos_events.h"

#include "azurn_record.h"

extern "C" const BTL_QOS_EVENTS BtL_IdleQosEvents = {
    [](struct BtL_QOS *, uint32_t) {},
    [](struct BtL_QOS *, BLM_BUF *) {},
};

AZURN_RECORD_CALLS(BTL_QOS_EVENTS, BtL_RegisterQosEvents, BtL_QosEvents, BtL_IdleQosEvents)

extern "C" {

void BtL_QosSend(struct BtL_QOS *qos, uint32_t bytes)
{
    BtL_QosEvents()->send(qos, bytes);
}

void BtL_QosReceive(struct BtL_QOS *qos, BLM_BUF *buf)
{
    BtL_QosEvents()->receive(qos, buf);
}
}
