// Stands in for the OBEX transports over RFCOMM and L2CAP until they are built: sends are
// recorded and the chain consumed when accepted, the other calls recorded by name.
#include "bto_transport.h"
#include "fake_layers.h"
#include "fake_obex.h"

namespace
{

// Carries out both transports' sends. A nonzero sendResult means the chain was taken and is freed
// here; with 0 it stays with the caller, who must still free or resend it. The bytes are kept in
// either case. A null buffer is recorded as a call but returns 0 and adds nothing to the sent
// bytes.
uint32_t send(const char *name, uint16_t slot, BLM_BUF *buffer)
{
    // Held through the whole send, so that with several workers the order of the recorded calls
    // matches the order of the sent bytes. The record's own mutex is taken inside this one, and
    // that nesting must not be reversed elsewhere.
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    azurn_testing::ObexFakes &f = azurn_testing::obex_fakes();
    azurn_testing::record_layer_call(std::string(name) + " " + std::to_string(slot));
    if (buffer == nullptr)
        return 0;
    // The bytes are copied out before the chain may be freed below.
    f.sent.push_back(azurn_testing::chain_bytes(buffer));
    if (f.sendResult != 0)
        BLM_Buf_FreeChainEx(buffer);
    return f.sendResult;
}

// The member pointer names which result to read, so the lock is handled in one place for
// registration and security changes alike.
uint32_t answer(uint32_t azurn_testing::ObexFakes::*field)
{
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().*field;
}

} // namespace

namespace azurn_testing
{

// The reference is handed out without locking; callers hold obex_fakes_lock() for as long as they
// use it while workers run.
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

// Empties the recorded bytes and lengths and brings back the default answers, such as a PDU of
// 672. It takes the lock itself, so a caller already holding it would deadlock.
void obex_fakes_reset()
{
    std::lock_guard<std::mutex> guard(obex_fakes_lock());
    obex_fakes() = ObexFakes{};
}

} // namespace azurn_testing

extern "C" {

void BtO_RFCOMM_Init(void)
{
    azurn_testing::record_layer_call("BtO_RFCOMM_Init");
}

void BtO_L2CAP_Init(void)
{
    azurn_testing::record_layer_call("BtO_L2CAP_Init");
}

uint32_t BtO_RFCOMM_Register(uint16_t scn, uint16_t securityLevel, uint32_t service)
{
    azurn_testing::record_call("BtO_RFCOMM_Register %u %u %u", scn, securityLevel, service);
    return answer(&azurn_testing::ObexFakes::registerResult);
}

uint32_t BtO_RFCOMM_ChangeSecurityLevel(uint16_t scn, uint16_t level)
{
    azurn_testing::record_call("BtO_RFCOMM_ChangeSecurityLevel %u %u", scn, level);
    return answer(&azurn_testing::ObexFakes::securityResult);
}

// Answers from the same field as the RFCOMM call, so a test cannot make only one of the two
// refuse.
uint32_t BtO_L2CAP_ChangeSecurityLevel(uint16_t psm, uint16_t level)
{
    azurn_testing::record_call("BtO_L2CAP_ChangeSecurityLevel %u %u", psm, level);
    return answer(&azurn_testing::ObexFakes::securityResult);
}

uint32_t BtO_RFCOMM_Send(uint16_t slot, BLM_BUF *buffer)
{
    return send("BtO_RFCOMM_Send", slot, buffer);
}

uint32_t BtO_L2CAP_Send(uint16_t slot, BLM_BUF *buffer)
{
    return send("BtO_L2CAP_Send", slot, buffer);
}

void BtO_L2CAP_PauseIncomingDataFlow(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_PauseIncomingDataFlow %u", slot);
}

void BtO_L2CAP_ResumeIncomingDataFlow(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_ResumeIncomingDataFlow %u", slot);
}

uint16_t BtO_L2CAP_GetPDU(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_GetPDU %u", slot);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().pdu;
}

// The answer is fixed at 1 and does not follow the fakes' state, unlike the sends and
// registration.
uint32_t BtO_L2CAP_AddDataTrafficRequirement(uint16_t slot, uint32_t a, uint32_t b)
{
    azurn_testing::record_call("BtO_L2CAP_AddDataTrafficRequirement %u %u %u", slot, a, b);
    return 1;
}

uint32_t BtO_L2CAP_ClearDataTrafficRequirement(uint16_t slot, uint32_t a)
{
    azurn_testing::record_call("BtO_L2CAP_ClearDataTrafficRequirement %u %u", slot, a);
    return 1;
}

} // extern "C"
