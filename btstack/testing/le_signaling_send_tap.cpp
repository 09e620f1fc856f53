// The LE signalling channel's sends for the L2CAP tests (linked with --wrap): each command is
// recorded, and answered as set_le_signaling_answer says.
#include "BLE_L2CAP_Signaling.h"
#include "fake_layers.h"

#include <atomic>
#include <cstdio>

namespace
{

// Starts at 1, and keeps its value until a test sets another. Atomic, so that a test may change it
// while another thread is sending.
std::atomic<uint32_t> answer{1};

// Writes name, link, identifier and fields in decimal, separated by spaces; a negative id means
// that the command has none. Link 0, identifier 5 and CIDs 64 and 65 end the text with "0 5 64
// 65".
uint32_t sent(const char *name, unsigned link, int id, std::initializer_list<unsigned> fields)
{
    char text[160];
    int n = id >= 0 ? snprintf(text, sizeof text, "%s %u %d", name, link, id) : snprintf(text, sizeof text, "%s %u", name, link);
    // n is the offset of the next field and has to stay below the buffer's size, or the remaining
    // size passed here would wrap.
    for (unsigned f : fields)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %u", f);
    azurn_testing::record_layer_call(text);
    return answer;
}

} // namespace

namespace azurn_testing
{

// Applies to every later send of any command, not just to the next one.
void set_le_signaling_answer(uint32_t queued)
{
    answer = queued;
}

} // namespace azurn_testing

extern "C" {

uint32_t __wrap_BLE_L2CAP_Signaling_SendConnectionRequest(uint8_t link, uint8_t identifier,
                                                   const BLE_L2CAP_SIG_CONN_REQ *r)
{
    return sent("BLE_L2CAP_Signaling_SendConnectionRequest", link, identifier,
                {r->lePsm, r->sourceCid, r->mtu, r->mps, r->initialCredits});
}

uint32_t __wrap_BLE_L2CAP_Signaling_SendConnectionResponse(uint8_t link, uint8_t identifier,
                                                    const BLE_L2CAP_SIG_CONN_RSP *r)
{
    return sent("BLE_L2CAP_Signaling_SendConnectionResponse", link, identifier,
                {r->destinationCid, r->mtu, r->mps, r->initialCredits, r->result});
}

// This send takes no identifier, so -1 leaves it out of the text: the link is followed directly by
// the CID and the credits.
uint32_t __wrap_BLE_L2CAP_Signaling_SendLEFlowControlCredit(uint8_t link, const BLE_L2CAP_SIG_CREDIT *r)
{
    return sent("BLE_L2CAP_Signaling_SendLEFlowControlCredit", link, -1, {r->cid, r->credits});
}

// The destination CID is recorded before the source CID, here and in the response.
uint32_t __wrap_BLE_L2CAP_Signaling_SendDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                      const BLE_L2CAP_SIG_DISCONNECTION *r)
{
    return sent("BLE_L2CAP_Signaling_SendDisconnectionRequest", link, identifier, {r->destinationCid, r->sourceCid});
}

uint32_t __wrap_BLE_L2CAP_Signaling_SendDisconnectionResponse(uint8_t link, uint8_t identifier,
                                                       const BLE_L2CAP_SIG_DISCONNECTION *r)
{
    return sent("BLE_L2CAP_Signaling_SendDisconnectionResponse", link, identifier, {r->destinationCid, r->sourceCid});
}
}
