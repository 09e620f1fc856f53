// Stands in for the OBEX server request logic and authentication until they are built: calls
// are recorded, data goes to the test's handler. It also keeps the state of the OBEX taps.
#include "bto_auth.h"
#include "bto_job.h"
#include "bto_requests.h"
#include "fake_layers.h"
#include "fake_obex.h"

namespace azurn_testing
{

ObexFakes &obex_fakes()
{
    static ObexFakes fakes;
    return fakes;
}

std::mutex &obex_fakes_lock()
{
    static std::mutex lock;
    return lock;
}

void obex_fakes_reset()
{
    std::lock_guard<std::mutex> guard(obex_fakes_lock());
    obex_fakes() = ObexFakes{};
}

uint32_t obex_process(std::function<uint32_t(uint16_t, BTO_PACKET *)> ObexFakes::*handler, uint16_t slot,
                      BTO_PACKET *packet)
{
    std::function<uint32_t(uint16_t, BTO_PACKET *)> h;
    {
        std::lock_guard<std::mutex> guard(obex_fakes_lock());
        h = obex_fakes().*handler;
    }
    return h ? h(slot, packet) : BTO_EVT_NONE;
}

} // namespace azurn_testing

extern "C" {

uint32_t BtO_CORE_ProcessData_Server(uint16_t slot, BTO_PACKET *packet)
{
    azurn_testing::record_call("BtO_CORE_ProcessData_Server %u", slot);
    return azurn_testing::obex_process(&azurn_testing::ObexFakes::serverData, slot, packet);
}

void BtO_AUTH_Init(void)
{
    azurn_testing::record_layer_call("BtO_AUTH_Init");
}

void BtO_AUTH_ClearConn(uint16_t slot)
{
    azurn_testing::record_call("BtO_AUTH_ClearConn %u", slot);
}

uint32_t BtO_AUTH_ProcessAuthentication(uint16_t slot, BTO_PACKET *)
{
    azurn_testing::record_call("BtO_AUTH_ProcessAuthentication %u", slot);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().authentication;
}

void BtO_AUTH_ProcessResult(uint16_t slot, uint32_t success)
{
    azurn_testing::record_call("BtO_AUTH_ProcessResult %u %u", slot, success);
}

} // extern "C"
