// The SDP client's answer path: a request of the kind the first byte names (0 search,
// 1 attribute, 2 search-attribute), then the peer's answers, each a 16-bit big-endian length and
// that many bytes of PDU. Every attribute reader runs on what the client delivers, from a copy
// of exactly the delivered length.
#include "azurn_msgs.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_readers.h"
#include "sdp_lower_standin.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace
{

volatile uint32_t sink;

void touch(const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        sink = sink + p[i];
}

// The readers get only a pointer, no length, so they must find the end of the list from the bytes
// themselves.
void read_all(const uint8_t *list)
{
    uint16_t length = 0;
    sink = sink + BtS_API_ExtractServiceChannelNumber(list) +
           BtS_API_ExtractIrmcServiceChannelNumber(list) + BtS_API_ExtractPSM(list) +
           BtS_API_ExtractPSMfromAdditionalProtocolDescriptorList(list, 1) +
           BtS_API_ExtractSuppFeat(list) + BtS_API_ExtractSuppFeat_32bit(list) +
           BtS_API_ExtractPNPAttidValue(list, 0x0201) + BtS_API_ExtractProfVersion(list, 0x1101) +
           BtS_API_ExtractProtoVersion(list, 0x0100) +
           BtS_API_ExtractU8AttributeValue(list, 0x0301) +
           BtS_API_ExtractBoolAttributeValue(list, 0x0204) + BtS_API_ExtractGATTStartHandle(list) +
           BtS_API_ExtractGATTEndHandle(list);
    // A null result means there is no value to read; otherwise all eight bytes of the 64-bit value
    // are touched.
    if (const uint8_t *v = BtS_API_ExtractAttidValue64(list, 0x0200))
        touch(v, 8);
    // The condition runs the reader first, so length is already set when touch uses it; the same
    // variable serves the three readers in turn.
    if (const uint8_t *t = BtS_API_ExtractStringvalue(list, &length, 0x0100))
        touch(t, length);
    if (const uint8_t *t = BtS_API_ExtractURLvalue(list, &length, 0x000A))
        touch(t, length);
    if (const uint8_t *t = BtS_API_ExtractHIDDescriptor(list, &length, 0x22))
        touch(t, length);
}

void content(uint32_t, const uint8_t *p, uint32_t n, uint32_t)
{
    touch(p, n);
}

void answered(uint16_t, uint32_t message, const uint8_t *data, uint16_t length, uint32_t)
{
    // Other messages are dropped before data is looked at.
    if (message != MSDEVT_SAR_OK && message != MSDEVT_SSAR_OK)
        return;
    const std::vector<uint8_t> copy(data, data + length);
    read_all(copy.data());
    if (message == MSDEVT_SSAR_OK) {
        // A search-attribute answer wraps the records' lists in an outer sequence, so this steps
        // over its header to the first list. 0x35 has a one-byte length (2 bytes in all), 0x36 a
        // two-byte length (3), and otherwise a four-byte length is assumed (5).
        read_all(copy.data() + (copy[0] == 0x35 ? 2 : copy[0] == 0x36 ? 3 : 5));
        const BtS_ParserCB set = {nullptr, [](uint32_t, const BtS_UUID_DESC *, uint32_t) {},
                                  content, content,
                                  content, content,
                                  content, nullptr,
                                  0};
        BtS_API_ParseServiceSearchAttributeResponseEx(copy.data(), length, &set);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sdp_fuzz::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    sdp_fuzz::role = 0;
    const BtS_UUID_DESC spp = {BTS_UUID16, {0x1101}};
    const uint16_t ids[2] = {0x0000, 0x0100};
    switch (data[0] % 3) {
    case 0:
        BtS_API_ServSearch_Req(1, &spp, answered, 0);
        break;
    case 1:
        BtS_API_ServAttr_Req(1, 0x10000, ids, 2, answered, 0);
        break;
    default:
        BtS_API_ServSearchAttr_Req(1, &spp, ids, 2, answered, 0);
        break;
    }
    BtS_L2CAP_OpeningResultCB(0, 0, 0);
    for (size_t at = 1; at + 2 <= size;) {
        // Bytes 01 02 give 258; if only 5 bytes are left, the answer is cut to those 5.
        size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (n > size - at)
            n = size - at;
        // The position moves on by the cut length, so bytes beyond the cap are taken as the next
        // answer's length and body.
        if (n > BTS_MAX_PARAM_B)
            n = BTS_MAX_PARAM_B;
        memcpy(sdp_fuzz::read_buffer, data + at, n);
        BtS_L2CAP_DataReadyCB(0, 0, static_cast<uint32_t>(n), 0);
        at += n;
    }
    // Closes the channel, so that the next input starts with a new connection.
    BtS_L2CAP_DisconnectCB(0, 0, 0);
    return 0;
}
