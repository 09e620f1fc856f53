// The transports in force, as their inits register them, and the idle one.
#include "bto_transport.h"

#include "azurn_record.h"
#include "bto_conn.h"

// Lambdas without captures convert to the plain function pointers of the table. All members are
// filled, so a caller can use this table without testing for null. The 0 from send also means that
// the buffer stays with the caller.
extern "C" const BTO_TRANSPORT BtO_IdleTransport = {
    .registerService = [](uint16_t, uint16_t, uint32_t) { return 0u; },
    .changeSecurityLevel = [](uint16_t, uint16_t) { return 0u; },
    .send = [](uint16_t, BLM_BUF *) { return 0u; },
    .pauseIncoming = [](uint16_t) {},
    .resumeIncoming = [](uint16_t) {},
    .getPdu = [](uint16_t) -> uint16_t { return 0; },
    .addTrafficRequirement = [](uint16_t, uint32_t, uint32_t) { return 0u; },
    .clearTrafficRequirement = [](uint16_t, uint32_t) { return 0u; },
    .allocBuffer = [](uint16_t, uint16_t, uint32_t) -> BLM_BUF * { return nullptr; },
    .footerSpace = [](uint16_t) { return 0u; },
    .open = [](uint16_t, uint16_t) { return 0u; },
    .close = [](uint16_t) { return 0u; },
    .unregister = [](uint16_t) {},
};

// Each lower layer has its own register and getter pair, so one transport can be registered or
// removed without touching the other.
AZURN_RECORD_CALLS(BTO_TRANSPORT, BtO_RegisterRfcommTransport, BtO_RfcommTransport,
                   BtO_IdleTransport)
AZURN_RECORD_CALLS(BTO_TRANSPORT, BtO_RegisterL2capTransport, BtO_L2capTransport, BtO_IdleTransport)

extern "C" const BTO_TRANSPORT *BtO_TransportOf(uint32_t lowerLayer)
{
    // The getter is asked on each call, so a transport registered later is found without further
    // steps. An unknown lower layer yields the idle table rather than null.
    return lowerLayer == BTO_LL_RFCOMM  ? BtO_RfcommTransport()
           : lowerLayer == BTO_LL_L2CAP ? BtO_L2capTransport()
                                        : &BtO_IdleTransport;
}
