// The transports in force, as their inits register them.
#include "bto_transport.h"

#include <atomic>

namespace
{

std::atomic<const BTO_TRANSPORT *> rfcomm{nullptr};
std::atomic<const BTO_TRANSPORT *> l2cap{nullptr};

} // namespace

extern "C" {

void BtO_RegisterRfcommTransport(const BTO_TRANSPORT *transport)
{
    rfcomm.store(transport);
}

const BTO_TRANSPORT *BtO_RfcommTransport(void)
{
    return rfcomm.load();
}

void BtO_RegisterL2capTransport(const BTO_TRANSPORT *transport)
{
    l2cap.store(transport);
}

const BTO_TRANSPORT *BtO_L2capTransport(void)
{
    return l2cap.load();
}

} // extern "C"
