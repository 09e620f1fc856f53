// OBEX header reading over one received packet's bytes, held in a buffer of exactly that size:
// the header walk from the start, the search of each identifier with its payload extraction,
// and the triplet search inside each byte-sequence header.
#include "bto_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

const uint8_t kIdentifiers[] = {0x01, 0x42, 0x48, 0x49, 0x4C, 0x97, 0x98, 0xC3, 0xCB};

void search(BLM_BUF *buffer, uint8_t identifier, uint8_t tag)
{
    uint16_t at = 0, size = 0, copied = 0, value = 0, length = 0;
    uint8_t out[64];
    if (!BtO_HEADER_FindHeaderPosAndSize(buffer, identifier, &at, &size))
        return;
    BtO_HEADER_ExtractHeaderPayload(buffer, at, size, out, sizeof out, &copied);
    BtO_HEADER_ExtractHeaderPayload(buffer, at, size, out, 4, &copied);
    BtO_HEADER_CompareHeaderPayload(buffer, at, size, "abc", 3);
    uint16_t payloadAt = at, payloadSize = size;
    BtO_HEADER_GetPayloadLength(buffer, &payloadAt, &payloadSize);
    BtO_HEADER_FindTripletInHeader(buffer, tag, identifier, at, size, &value, &length);
    BtO_HEADER_FindAndExtractTLVPayload(buffer, tag, identifier, BTO_NONE, 0, out, &copied, 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 0xFFFE)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    BLM_BUF buffer;
    BLM_Buf_Reset(&buffer, bytes.data(), static_cast<uint32_t>(size));
    buffer.b_datalen = static_cast<uint32_t>(size);
    for (uint32_t at = 0; at < size;) {
        const uint16_t step = BtO_HEADER_NextHeader(&buffer, static_cast<uint16_t>(at));
        if (step == BTO_NONE || step == 0)
            break;
        at += step;
    }
    for (uint8_t identifier : kIdentifiers)
        search(&buffer, identifier, data[size - 1]);
    search(&buffer, data[0], data[size - 1]);
    uint8_t opcode = 0, final = 0, version = 0, flags = 0;
    uint16_t length = 0, max = 0;
    BtO_HEADER_ExtractDefaultHeader(0, &buffer, &opcode, &length, &final);
    BtO_HEADER_ExtractConnectHeader(0, &buffer, &version, &flags, &max);
    return 0;
}
