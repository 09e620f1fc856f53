// The LE credit-based channels' handling of signalling commands for the LE signalling tests
// (linked with --wrap): each call is recorded with its values; a disconnection request finds a channel only
// for the destination CID set_lecbfc_channel gives (none at start).
#include "bt_l2cap_lecbfc.h"
#include "fake_layers.h"

#include <atomic>

namespace
{
// L2CAP gives CID 0 to no channel, so 0 serves as "none". Atomic, so that a test may set it while
// another thread handles a request.
std::atomic<uint16_t> known_cid{0};
} // namespace

// Holds one CID at a time: a second call replaces the first, and 0 goes back to none.
void azurn_testing::set_lecbfc_channel(uint16_t localCid)
{
    known_cid = localCid;
}

extern "C" {

// The format takes the first four values; the others are passed as text already joined, each with
// its leading space. PSM and CID are in hex, the rest in decimal.
void __wrap_BtL_LECBFC_ProcessConnectionRequest(uint8_t link, uint8_t identifier, uint16_t lePsm, uint16_t sourceCid,
                                         uint16_t mtu, uint16_t mps, uint16_t initialCredits)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessConnectionRequest %u %u 0x%04x 0x%04x", link, identifier, lePsm,
                               sourceCid, " " + std::to_string(mtu) + " " + std::to_string(mps) + " " +
                                              std::to_string(initialCredits));
}

// The validity flag comes last in the text, after the result, so a test can tell a response passed
// on as invalid from one with the same values.
void __wrap_BtL_LECBFC_ProcessConnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid, uint16_t mtu,
                                          uint16_t mps, uint16_t initialCredits, uint16_t result, uint32_t valid)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessConnectionResponse %u %u 0x%04x %u", link, identifier,
                               destinationCid, mtu,
                               " " + std::to_string(mps) + " " + std::to_string(initialCredits) + " " +
                                   std::to_string(result) + " " + std::to_string(valid));
}

void __wrap_BtL_LECBFC_ProcessLEFlowControlCredit(uint8_t link, uint16_t cid, uint16_t credits)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessLEFlowControlCredit %u 0x%04x %u", link, cid, credits);
}

// Only the destination CID decides the answer; the source CID is just recorded. After
// set_lecbfc_channel(0x0040), a request for 0x0040 gives 1 and one for 0x0041 gives 0.
uint32_t __wrap_BtL_LECBFC_ProcessDisconnectionRequest(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                                uint16_t sourceCid)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessDisconnectionRequest %u %u 0x%04x 0x%04x", link, identifier,
                               destinationCid, sourceCid);
    return destinationCid == known_cid ? 1 : 0;
}

// Leaves the known CID as it is, so a later request for that channel still finds it.
void __wrap_BtL_LECBFC_ProcessDisconnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                             uint16_t sourceCid)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessDisconnectionResponse %u %u 0x%04x 0x%04x", link, identifier,
                               destinationCid, sourceCid);
}

void __wrap_BtL_LECBFC_ProcessCommandReject(uint8_t link, uint8_t identifier, uint16_t reason)
{
    azurn_testing::record_call("BtL_LECBFC_ProcessCommandReject %u %u %u", link, identifier, reason);
}

// Takes the connection handle, not the link index the other calls get, and records it in hex.
void __wrap_BtL_LECBFC_SecurityEvent(uint16_t connHandle)
{
    azurn_testing::record_call("BtL_LECBFC_SecurityEvent 0x%04x", connHandle);
}
}
