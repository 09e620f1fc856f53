// The statistics' record in force, and the channels' traffic to it.
#include "bt_l2cap_qos_events.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTL_QOS_EVENTS, BtL_RegisterQosEvents, BtL_QosEvents)

extern "C" {

void BtL_QosSend(struct BtL_QOS *qos, uint32_t bytes)
{
    if (const BTL_QOS_EVENTS *events = BtL_QosEvents())
        events->send(qos, bytes);
}

void BtL_QosReceive(struct BtL_QOS *qos, BLM_BUF *buf)
{
    if (const BTL_QOS_EVENTS *events = BtL_QosEvents())
        events->receive(qos, buf);
}
}
