#include "bt_hci_le_events.h"

#include <atomic>

namespace
{
std::atomic<const BTH_LE_EVENTS *> registered_le_events{nullptr};
} // namespace

extern "C" {

void BtH_RegisterLEEvents(const BTH_LE_EVENTS *events)
{
    registered_le_events.store(events, std::memory_order_release);
}

const BTH_LE_EVENTS *BtH_LEEvents(void)
{
    return registered_le_events.load(std::memory_order_acquire);
}
}
