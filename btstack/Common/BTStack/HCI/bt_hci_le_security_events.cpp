#include "bt_hci_le_security_events.h"

#include <atomic>

namespace
{
std::atomic<const BTH_LE_SECURITY_EVENTS *> registered_le_security_events{nullptr};
} // namespace

extern "C" {

void BtH_RegisterLESecurityEvents(const BTH_LE_SECURITY_EVENTS *events)
{
    registered_le_security_events.store(events, std::memory_order_release);
}

const BTH_LE_SECURITY_EVENTS *BtH_LESecurityEvents(void)
{
    return registered_le_security_events.load(std::memory_order_acquire);
}
}
