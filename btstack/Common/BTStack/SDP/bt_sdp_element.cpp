// Data element headers, read through one table so that no caller decodes a size by hand.
#include "bt_sdp_element.h"

#include <string.h>

namespace
{

// Per size index: the content length of a fixed-size element, or the width of the length
// field (negative) for texts, sequences, alternatives and URLs.
constexpr int8_t kFixed[5] = {1, 2, 4, 8, 16};
// Entries 0 to 4 are never reached, because the size masks of the types that use this table (0xE0)
// admit only indexes 5, 6 and 7.
constexpr int8_t kVariable[8] = {0, 0, 0, 0, 0, 1, 2, 4};

// Accepted size indexes per type, one bit per index: Core and the parser's narrower set.
constexpr uint8_t kCoreSizes[9] = {0x01, 0x1F, 0x1F, 0x16, 0xE0, 0x01, 0xE0, 0xE0, 0xE0};
// In both tables 0x16 sets bits 1, 2 and 4, so a UUID can only hold 2, 4 or 16 bytes;
// BtS_PUUIDMake128 relies on that.
constexpr uint8_t kParserSizes[9] = {0x01, 0x07, 0x07, 0x16, 0xE0, 0x01, 0xE0, 0xE0, 0xE0};

constexpr uint8_t kBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Fills e only after every check has passed. Example: 35 03 19 11 01 gives type 6 and index 5, so
// one length byte holding 3; avail is 4, the content fits exactly, headerLength is 2 and content
// points at 19.
uint32_t read(const uint8_t *data, const uint8_t *end, BtS_Element *e, const uint8_t *sizes)
{
    if (data == nullptr || end == nullptr || data >= end)
        return 0;
    const uint8_t header = data[0];
    const uint8_t type = BTS_GETDET(header), index = header & 7u;
    // The type has five bits and can reach 31, so its range is tested before it indexes the
    // nine-entry table.
    if (type > BTS_DET_URL || (sizes[type] & (1u << index)) == 0)
        return 0;
    const auto avail = static_cast<uint32_t>(end - data) - 1;
    uint32_t length = 0, field = 0;
    if (type == BTS_DET_NIL) {
        length = 0;
    } else if (type >= BTS_DET_STR && type != BTS_DET_BOOL) {
        field = static_cast<uint32_t>(kVariable[index]);
        if (field > avail)
            return 0;
        for (uint32_t i = 0; i < field; ++i)
            length = length << 8 | data[1 + i];
    } else {
        length = static_cast<uint32_t>(kFixed[index]);
    }
    // Subtracting avoids a wrap: a four-byte length can be 0xFFFFFFFF, while field is already
    // known not to exceed avail.
    if (length > avail - field)
        return 0;
    e->header = header;
    e->type = type;
    e->headerLength = static_cast<uint8_t>(1 + field);
    e->contentLength = length;
    e->content = data + 1 + field;
    return 1;
}

bool container(uint8_t type)
{
    return type == BTS_DET_DES || type == BTS_DET_DEA;
}

// Returns the address of the match's header, so a caller looking for the following one must first
// step past it. A malformed element ends the search just as the end does.
const uint8_t *next_of_type(const uint8_t *data, const uint8_t *end, uint8_t type)
{
    BtS_Element e;
    while (BtS_ReadElement(data, end, &e) != 0) {
        if (e.type == type)
            return data;
        // Advances at least one byte and never beyond end, since the reader has bounded both
        // lengths.
        data += container(e.type) ? e.headerLength : e.headerLength + e.contentLength;
    }
    return nullptr;
}

} // namespace

extern "C" {

uint32_t BtS_ReadElement(const uint8_t *data, const uint8_t *end, BtS_Element *e)
{
    return read(data, end, e, kCoreSizes);
}

uint32_t BtS_ReadParserElement(const uint8_t *data, const uint8_t *end, BtS_Element *e)
{
    return read(data, end, e, kParserSizes);
}

// Signed values are not sign-extended: a one-byte FF reads as 255.
uint32_t BtS_ElementValue(const BtS_Element *e)
{
    if (e->type != BTS_DET_UINT && e->type != BTS_DET_UUID && e->type != BTS_DET_SINT &&
        e->type != BTS_DET_BOOL)
        return 0;
    const uint32_t n = e->contentLength;
    // Wider elements yield their last four bytes, so a 128-bit UUID over the base gives 0x5F9B34FB
    // whatever its short value.
    const uint8_t *p = e->content + (n > 4 ? n - 4 : 0);
    uint32_t v = 0;
    for (uint32_t i = 0; i < (n > 4 ? 4 : n); ++i)
        v = v << 8 | p[i];
    return v;
}

uint32_t BtS_PGetSize(const uint8_t *data, const uint8_t *end)
{
    BtS_Element e;
    return BtS_ReadElement(data, end, &e) != 0 ? e.headerLength + e.contentLength : 0;
}

uint32_t BtS_PNextItem(const uint8_t *data, const uint8_t *end)
{
    BtS_Element e;
    if (BtS_ReadElement(data, end, &e) == 0)
        return 0;
    return container(e.type) ? e.headerLength : e.headerLength + e.contentLength;
}

const uint8_t *BtS_PNextUUID(const uint8_t *data, const uint8_t *end)
{
    return next_of_type(data, end, BTS_DET_UUID);
}

const uint8_t *BtS_PNextUINT(const uint8_t *data, const uint8_t *end)
{
    return next_of_type(data, end, BTS_DET_UINT);
}

uint32_t BtS_PUUIDMake128(const BtS_Element *e, uint8_t out[16])
{
    if (e->type != BTS_DET_UUID)
        return 0;
    if (e->contentLength == 16) {
        memcpy(out, e->content, 16);
        return 1;
    }
    memcpy(out, kBase, 16);
    // Right-aligns the short form in the first four bytes: 0x1101 goes to offset 2 and gives 00 00
    // 11 01, a 32-bit one to offset 0.
    memcpy(out + 4 - e->contentLength, e->content, e->contentLength);
    return 1;
}

uint32_t BtS_PCmpUUID(const BtS_Element *a, const BtS_Element *b)
{
    uint8_t x[16], y[16];
    return BtS_PUUIDMake128(a, x) != 0 && BtS_PUUIDMake128(b, y) != 0 && memcmp(x, y, 16) == 0 ? 1
                                                                                               : 0;
}

uint32_t BtS_PCmpUUID16(const BtS_Element *a, uint16_t uuid)
{
    const uint8_t bytes[3] = {BTS_HDR_UUID16, static_cast<uint8_t>(uuid >> 8),
                              static_cast<uint8_t>(uuid)};
    // Wraps the number in a real element so that the comparison takes the same widening path.
    BtS_Element b;
    BtS_ReadElement(bytes, bytes + 3, &b);
    return BtS_PCmpUUID(a, &b);
}
}
