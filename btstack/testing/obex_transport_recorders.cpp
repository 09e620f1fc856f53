// The OBEX transports, replaced by recording ones in the engine's tests: sends are recorded and
// the chain consumed when accepted, the other calls recorded by name.
#include "btk_buf.h"
#include "bto_conn.h"
#include "bto_lifecycle.h"
#include "bto_transport.h"
#include "fake_obex.h"
#include "recorded_calls.h"

namespace
{

// Records "<name> <slot>" and the chain's bytes under one hold of the fakes' lock, so that
// concurrent sends keep their names and their entries in sent in the same order. A null buffer is
// recorded by name only and answers 0, leaving sent as it was.
uint32_t send(const char *name, uint16_t slot, BLM_BUF *buffer)
{
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    azurn_testing::ObexFakes &f = azurn_testing::obex_fakes();
    azurn_testing::record_layer_call(std::string(name) + " " + std::to_string(slot));
    if (buffer == nullptr)
        return 0;
    // The bytes are copied before the result is looked at, because an accepted chain is freed just
    // below and can't be read afterwards.
    f.sent.push_back(azurn_testing::chain_bytes(buffer));
    // A nonzero sendResult means accepted, and the chain is consumed here. With 0 it stays the
    // caller's to keep or free, so freeing it here too would release it twice.
    if (f.sendResult != 0)
        BLM_Buf_FreeChainEx(buffer);
    return f.sendResult;
}

// Takes a pointer to member so that one locked read serves the different result fields; a test can
// thus change an answer while the workers run.
uint32_t answer(uint32_t azurn_testing::ObexFakes::*field)
{
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().*field;
}

// The call is recorded before the answer is read, so it shows up whatever registerResult says.
uint32_t rfcomm_register(uint16_t scn, uint16_t securityLevel, uint32_t service)
{
    azurn_testing::record_call("BtO_RFCOMM_Register %u %u %u", scn, securityLevel, service);
    return answer(&azurn_testing::ObexFakes::registerResult);
}

uint32_t rfcomm_security(uint16_t scn, uint16_t level)
{
    azurn_testing::record_call("BtO_RFCOMM_ChangeSecurityLevel %u %u", scn, level);
    return answer(&azurn_testing::ObexFakes::securityResult);
}

// Shares securityResult with the RFCOMM variant: a test that makes one refuse makes both refuse,
// and only the recorded name tells them apart.
uint32_t l2cap_security(uint16_t psm, uint16_t level)
{
    azurn_testing::record_call("BtO_L2CAP_ChangeSecurityLevel %u %u", psm, level);
    return answer(&azurn_testing::ObexFakes::securityResult);
}

uint32_t rfcomm_send(uint16_t slot, BLM_BUF *buffer)
{
    return send("BtO_RFCOMM_Send", slot, buffer);
}

uint32_t l2cap_send(uint16_t slot, BLM_BUF *buffer)
{
    return send("BtO_L2CAP_Send", slot, buffer);
}

// Answers 1 without consulting ObexFakes, and raises no event of its own: whatever should follow
// an open has to be driven by the test.
uint32_t rfcomm_open(uint16_t slot, uint16_t scn)
{
    azurn_testing::record_call("BtO_RFCOMM_Open %u %u", slot, scn);
    return 1;
}

uint32_t rfcomm_close(uint16_t slot)
{
    azurn_testing::record_call("BtO_RFCOMM_Close %u", slot);
    return 1;
}

void rfcomm_unregister(uint16_t slot)
{
    azurn_testing::record_call("BtO_RFCOMM_UnRegister_ByObexConnId %u", slot);
}

uint32_t l2cap_close(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_Close %u", slot);
    return 1;
}

void l2cap_pause(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_PauseIncomingDataFlow %u", slot);
}

void l2cap_resume(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_ResumeIncomingDataFlow %u", slot);
}

// Recording comes first and the lock is taken only for reading pdu, the size the test has set.
uint16_t l2cap_pdu(uint16_t slot)
{
    azurn_testing::record_call("BtO_L2CAP_GetPDU %u", slot);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().pdu;
}

uint32_t l2cap_add_requirement(uint16_t slot, uint32_t a, uint32_t b)
{
    azurn_testing::record_call("BtO_L2CAP_AddDataTrafficRequirement %u %u %u", slot, a, b);
    return 1;
}

uint32_t l2cap_clear_requirement(uint16_t slot, uint32_t a)
{
    azurn_testing::record_call("BtO_L2CAP_ClearDataTrafficRequirement %u %u", slot, a);
    return 1;
}

// RFCOMM's send chains and footer for a slot with no DLC open: chains from the stack's pools
// with RFCOMM's own 4 header bytes added, the lengths asked recorded.
BLM_BUF *rfcomm_alloc(uint16_t slot, uint16_t header, uint32_t length)
{
    // The id logged is the rfcommConnId held in the slot's BtOConn entry, not the slot itself, so
    // that entry must be set before the call for the text to match. The header is logged as asked,
    // without the 4 bytes.
    azurn_testing::record_call("BtR_API_AllocBuffer 0x%x %u %u", BtOConn[slot].rfcommConnId, header,
                               length);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    azurn_testing::obex_fakes().allocated.push_back(length);
    // With a header of 10 the chain is asked with 14, while the recorded length stays the
    // caller's.
    return BtK_Buf_AllocEx(length, header + 4u);
}

uint32_t rfcomm_footer(uint16_t slot)
{
    azurn_testing::record_call("BtR_FooterRequiredSpace 0x%x", BtOConn[slot].rfcommConnId);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().footer;
}

// The entries left null are the flow control, PDU and traffic requirement calls, which have no
// RFCOMM recorder here.
const BTO_TRANSPORT kRecordingRfcomm = {
    .registerService = rfcomm_register,
    .changeSecurityLevel = rfcomm_security,
    .send = rfcomm_send,
    .pauseIncoming = nullptr,
    .resumeIncoming = nullptr,
    .getPdu = nullptr,
    .addTrafficRequirement = nullptr,
    .clearTrafficRequirement = nullptr,
    .allocBuffer = rfcomm_alloc,
    .footerSpace = rfcomm_footer,
    .open = rfcomm_open,
    .close = rfcomm_close,
    .unregister = rfcomm_unregister,
};

// Mixed table: the null entries have no L2CAP recorder, and the two buffer entries are the stack's
// functions, so they leave no line from this file in the recorded calls.
const BTO_TRANSPORT kRecordingL2cap = {
    .registerService = nullptr,
    .changeSecurityLevel = l2cap_security,
    .send = l2cap_send,
    .pauseIncoming = l2cap_pause,
    .resumeIncoming = l2cap_resume,
    .getPdu = l2cap_pdu,
    .addTrafficRequirement = l2cap_add_requirement,
    .clearTrafficRequirement = l2cap_clear_requirement,
    // L2CAP's own chains and footer.
    .allocBuffer = BtO_L2CAP_AllocBuffer,
    .footerSpace = BtO_L2CAP_FooterRequiredSpace,
    .open = nullptr,
    .close = l2cap_close,
    .unregister = nullptr,
};

} // namespace

namespace azurn_testing
{

// Each member receives a register function, its matching getter and a recording table. The tables
// have static storage, so their addresses stay valid however long a registration lasts.
RecordingObexTransports::RecordingObexTransports()
    : rfcomm_(BtO_RegisterRfcommTransport, BtO_RfcommTransport, &kRecordingRfcomm),
      l2cap_(BtO_RegisterL2capTransport, BtO_L2capTransport, &kRecordingL2cap)
{
}

} // namespace azurn_testing
