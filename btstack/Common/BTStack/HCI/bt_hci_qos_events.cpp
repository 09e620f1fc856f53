#include "bt_hci_qos_events.h"

#include <atomic>

namespace
{
// Registered at the start, read by the receive task and the L2CAP sender.
std::atomic<const BTH_QOS_EVENTS *> qos_events{nullptr};
} // namespace

extern "C" {

void BtH_RegisterQosEvents(const BTH_QOS_EVENTS *events)
{
    qos_events.store(events);
}

const BTH_QOS_EVENTS *BtH_QosEvents(void)
{
    return qos_events.load();
}
}
