// The attribute-lists parser with every callback set: input = the AttributeLists bytes.
#include "bt_sdp_parser.h"

#include <cstddef>
#include <vector>

#include "../sdp_server_request/sdp_lower_standin.h"

namespace
{

volatile uint32_t sink;

void content(uint32_t, const uint8_t *p, uint32_t n, uint32_t)
{
    for (uint32_t i = 0; i < n; ++i)
        sink = sink + p[i];
}

// The type decides where the value lies: only a 128-bit UUID is read through puuid128, the others
// from data.
void uuid(uint32_t, const BtS_UUID_DESC *u, uint32_t)
{
    sink = sink + (u->type == BTS_UUID128 ? u->puuid128[8] : u->data);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sdp_fuzz::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A heap copy of exactly the input's size lets a memory checker notice a read past the end.
    const std::vector<uint8_t> copy(data, data + size);
    // Two passes over the same bytes: this set leaves the first callback null and fills the typed
    // ones, while the second set has only that first callback. Both hand their values to content,
    // apart from the UUIDs, so the bytes delivered are read to their stated length.
    const BtS_ParserCB set = {nullptr, uuid,    content, content, content,
                              content, content, nullptr, 0};
    BtS_API_ParseServiceSearchAttributeResponseEx(copy.data(), static_cast<uint32_t>(size), &set);
    const BtS_ParserCB generic = {[](uint32_t, uint16_t, uint8_t, const uint8_t *p, uint32_t n,
                                     uint32_t) { content(0, p, n, 0); },
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  0};
    BtS_API_ParseServiceSearchAttributeResponseEx(copy.data(), static_cast<uint32_t>(size),
                                                  &generic);
    return 0;
}
