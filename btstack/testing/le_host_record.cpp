// The recording LE host of le_host_record.h.
#include "le_host_record.h"

#include "l2cap_neighbours.h"
#include "recorded_calls.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace
{

// Starts as 1, the answer for a queued command.
std::atomic<uint32_t> answer{1};

uint32_t sent(const char *name, unsigned link, int id, std::initializer_list<unsigned> fields)
{
    char text[160];
    // A negative id leaves the identifier out of the text.
    int n = id >= 0 ? snprintf(text, sizeof text, "%s %u %d", name, link, id)
                    : snprintf(text, sizeof text, "%s %u", name, link);
    // n is the write position, so each field lands behind the last one. The longest name with five
    // fields stays well below the 160 bytes.
    for (unsigned f : fields)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %u", f);
    azurn_testing::record_layer_call(text);
    return answer;
}

// The functions are matched by position and must follow the order of the record's members.
const BTL_LE_HOST kRecorder = {
    [](uint16_t connIdx) {
        // Connections 0 to 5 map to users 40 to 45; a higher index gets 0xFFFF.
        return connIdx < 6 ? static_cast<uint16_t>(40 + connIdx) : static_cast<uint16_t>(0xFFFF);
    },
    [](uint16_t, uint32_t) {
        return static_cast<uint32_t>(azurn_testing::l2cap_neighbours().leLevel);
    },
    [](uint16_t) { return azurn_testing::l2cap_neighbours().leEncryptInfo; },
    [](uint16_t, uint8_t *size) {
        // Without a known key, or without a place to put its size, the answer is 0 and nothing is
        // written.
        if (azurn_testing::l2cap_neighbours().leKeyKnown == 0 || size == nullptr)
            return 0u;
        *size = azurn_testing::l2cap_neighbours().leKeySize;
        return 1u;
    },
    [](uint16_t user) {
        azurn_testing::record_call("BLE_SM_ImproveSecurityLevel %u", user);
        return azurn_testing::l2cap_neighbours().leImproveSecurity;
    },
    [](uint8_t link, uint8_t identifier, const BLE_L2CAP_SIG_CONN_REQ *r) {
        // The order of this list is the order in the recorded text, which tests compare against;
        // changing it breaks them.
        return sent("BLE_L2CAP_Signaling_SendConnectionRequest", link, identifier,
                    {r->lePsm, r->sourceCid, r->mtu, r->mps, r->initialCredits});
    },
    [](uint8_t link, uint8_t identifier, const BLE_L2CAP_SIG_CONN_RSP *r) {
        return sent("BLE_L2CAP_Signaling_SendConnectionResponse", link, identifier,
                    {r->destinationCid, r->mtu, r->mps, r->initialCredits, r->result});
    },
    [](uint8_t link, const BLE_L2CAP_SIG_CREDIT *r) {
        // The credit command is recorded without an identifier, hence the -1.
        return sent("BLE_L2CAP_Signaling_SendLEFlowControlCredit", link, -1, {r->cid, r->credits});
    },
    [](uint8_t link, uint8_t identifier, const BLE_L2CAP_SIG_DISCONNECTION *r) {
        return sent("BLE_L2CAP_Signaling_SendDisconnectionRequest", link, identifier,
                    {r->destinationCid, r->sourceCid});
    },
    [](uint8_t link, uint8_t identifier, const BLE_L2CAP_SIG_DISCONNECTION *r) {
        return sent("BLE_L2CAP_Signaling_SendDisconnectionResponse", link, identifier,
                    {r->destinationCid, r->sourceCid});
    },
};

} // namespace

namespace azurn_testing
{

void set_le_signaling_answer(uint32_t queued)
{
    // Holds for each signalling sender above until it is set again.
    answer = queued;
}

// kRecorder is static, so it outlives any scope it is registered for.
RecordedLeHost::RecordedLeHost() : record_(BtL_RegisterLeHost, BtL_LeHost, &kRecorder) {}

} // namespace azurn_testing
