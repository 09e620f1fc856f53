// The SDP server's request path on a peer's channel, with dynamic records beside the built-in
// ones. Input: the channel's outgoing MTU (48 + 4 x the low 7 bits of the first byte; its top
// bit first leaves a segmented answer pending), then one PDU.
#include "bt_sdp_db.h"
#include "sdp_lower_standin.h"

#include <cstddef>
#include <cstring>

namespace
{

// A search-attribute request for every attribute of every L2CAP record, at most 40 bytes a segment.
const uint8_t kPrimer[] = {0x06, 0x00, 0x01, 0x00, 0x0F, 0x35, 0x03, 0x19, 0x01, 0x00,
                           0x00, 0x28, 0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF, 0x00};

void deliver(const uint8_t *pdu, size_t length)
{
    memcpy(sdp_fuzz::read_buffer, pdu, length);
    BtS_L2CAP_DataReadyCB(0, 0, static_cast<uint32_t>(length), 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sdp_fuzz::install();
    const BtS_UUID_DESC spp = {BTS_UUID16, {0x1101}};
    BtS_API_AddServiceSCN("Vantor RFcomm service", spp, 21);
    BtS_API_AddServiceGATT({1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x18}}, 1, 7);
    BtS_API_AddServiceGATT({3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, 8, 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > BTS_MAX_PARAM_B + 1)
        return 0;
    sdp_fuzz::out_mtu = static_cast<uint16_t>(48 + 4 * (data[0] & 0x7F));
    sdp_fuzz::role = 1;
    void *settings = nullptr;
    if (BtS_L2CAP_ConnectCB(0, &settings, nullptr) != 1)
        return 0;
    BtS_L2CAP_OpeningResultCB(0, 0, 0);
    if ((data[0] & 0x80) != 0)
        deliver(kPrimer, sizeof kPrimer);
    deliver(data + 1, size - 1);
    BtS_L2CAP_DisconnectCB(0, 0, 0);
    return 0;
}
