// Stands in for the OBEX connection life cycle, the client and server request logic and
// authentication until they are built: calls are recorded, data goes to the test's handler.
#include "bto_auth.h"
#include "bto_job.h"
#include "bto_lifecycle.h"
#include "bto_requests.h"
#include "fake_layers.h"
#include "fake_obex.h"

namespace
{

uint32_t process(std::function<uint32_t(uint16_t, BTO_PACKET *)> azurn_testing::ObexFakes::*handler, uint16_t slot,
                 BTO_PACKET *packet)
{
    std::function<uint32_t(uint16_t, BTO_PACKET *)> h;
    {
        std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
        h = azurn_testing::obex_fakes().*handler;
    }
    return h ? h(slot, packet) : BTO_EVT_NONE;
}

} // namespace

extern "C" {

uint32_t BtO_CONN_ProcessAlloc(uint16_t slot)
{
    azurn_testing::record_call("BtO_CONN_ProcessAlloc %u", slot);
    return 0;
}

void BtO_CORE_ProcessDispose(uint16_t slot)
{
    azurn_testing::record_call("BtO_CORE_ProcessDispose %u", slot);
}

void BtO_CORE_TerminateConn(uint16_t slot)
{
    azurn_testing::record_call("BtO_CORE_TerminateConn %u", slot);
}

uint32_t BtO_CORE_ProcessData_Client(uint16_t slot, BTO_PACKET *packet)
{
    azurn_testing::record_call("BtO_CORE_ProcessData_Client %u", slot);
    return process(&azurn_testing::ObexFakes::clientData, slot, packet);
}

uint32_t BtO_CORE_ProcessData_Server(uint16_t slot, BTO_PACKET *packet)
{
    azurn_testing::record_call("BtO_CORE_ProcessData_Server %u", slot);
    return process(&azurn_testing::ObexFakes::serverData, slot, packet);
}

void BtO_AUTH_Init(void)
{
    azurn_testing::record_layer_call("BtO_AUTH_Init");
}

void BtO_AUTH_ClearConn(uint16_t slot)
{
    azurn_testing::record_call("BtO_AUTH_ClearConn %u", slot);
}

} // extern "C"
