#include "bt_hci_link_events.h"

#include <atomic>

namespace
{
// Registered at the start, read by the receive task and the stack task.
std::atomic<const BTH_LINK_EVENTS *> link_events{nullptr};
} // namespace

extern "C" {

void BtH_RegisterLinkEvents(const BTH_LINK_EVENTS *events)
{
    link_events.store(events);
}

const BTH_LINK_EVENTS *BtH_LinkEvents(void)
{
    return link_events.load();
}
}
