// Data element writer: every put checks the room first and marks an overflow instead.
#include "bt_sdp_encode.h"

#include "bt_sdp_element.h"

#include <string.h>

namespace
{

// Overflow is sticky: after one refusal even a smaller write that would fit is refused, so no
// later element lands behind a gap. The subtraction cannot wrap, because length grows only after
// this check.
bool room(BtS_Writer *w, uint32_t n)
{
    if (w->overflow != 0 || w->capacity - w->length < n) {
        w->overflow = 1;
        return false;
    }
    return true;
}

void put_bytes(BtS_Writer *w, const uint8_t *bytes, uint32_t n)
{
    if (room(w, n)) {
        memcpy(w->data + w->length, bytes, n);
        w->length += n;
    }
}

// Builds the element in one piece, so it is written whole or not at all; out limits bytes to 8.
void put_be(BtS_Writer *w, uint8_t header, uint32_t bytes, uint64_t value)
{
    uint8_t out[9] = {header};
    for (uint32_t i = 0; i < bytes; ++i)
        out[1 + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    put_bytes(w, out, 1 + bytes);
}

// Header of a variable-length element of that type for a content of length bytes.
uint32_t length_header(uint8_t type, uint32_t length, uint8_t out[5])
{
    // Picks the narrowest field: a sequence of 300 bytes gets 36 01 2C, one of 255 gets 35 FF.
    const uint32_t field = length < 0x100 ? 1 : length < 0x10000 ? 2 : 4;
    out[0] = static_cast<uint8_t>(type << 3 | (field == 1 ? 5 : field == 2 ? 6 : 7));
    for (uint32_t i = 0; i < field; ++i)
        out[1 + i] = static_cast<uint8_t>(length >> (8 * (field - 1 - i)));
    return 1 + field;
}

} // namespace

extern "C" {

void BtS_WriterInit(BtS_Writer *w, uint8_t *data, uint32_t capacity)
{
    memset(w, 0, sizeof *w);
    w->data = data;
    w->capacity = capacity;
}

// Any width other than 1, 2 or 4 gets the 8-byte header, so bytes must be one of the four listed
// widths.
void BtS_PutUint(BtS_Writer *w, uint32_t bytes, uint64_t value)
{
    const uint8_t index = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
    put_be(w, static_cast<uint8_t>(BTS_DET_UINT << 3 | index), bytes, value);
}

void BtS_PutBool(BtS_Writer *w, uint32_t value)
{
    put_be(w, BTS_HDR_BOOL, 1, value != 0 ? 1 : 0);
}

void BtS_PutUuid16(BtS_Writer *w, uint16_t uuid)
{
    put_be(w, BTS_HDR_UUID16, 2, uuid);
}

void BtS_PutUuid32(BtS_Writer *w, uint32_t uuid)
{
    put_be(w, BTS_HDR_UUID32, 4, uuid);
}

void BtS_PutUuid128(BtS_Writer *w, const uint8_t *uuid)
{
    const uint8_t header = BTS_HDR_UUID128;
    put_bytes(w, &header, 1);
    put_bytes(w, uuid, 16);
}

void BtS_PutText(BtS_Writer *w, uint8_t type, const uint8_t *text, uint32_t length)
{
    uint8_t header[5];
    put_bytes(w, header, length_header(type, length, header));
    put_bytes(w, text, length);
}

void BtS_OpenSequence(BtS_Writer *w)
{
    if (w->depth == BTS_ENCODE_DEPTH) {
        w->overflow = 1;
        return;
    }
    // Only the start offset is kept; no header space is reserved, since its size depends on the
    // final content.
    w->open[w->depth++] = w->length;
}

// Inner sequences must close first, as the last opened start is popped and the outer length has to
// include the inner header.
void BtS_CloseSequence(BtS_Writer *w)
{
    if (w->depth == 0 || w->overflow != 0) {
        w->overflow = 1;
        return;
    }
    const uint32_t start = w->open[--w->depth];
    const uint32_t length = w->length - start;
    uint8_t header[5];
    const uint32_t n = length_header(BTS_DET_DES, length, header);
    if (!room(w, n))
        return;
    // The content shifts up to make way for the header, and the ranges overlap, hence memmove. For
    // a browse group, 19 10 02 moves up by two and becomes 35 03 19 10 02.
    memmove(w->data + start + n, w->data + start, length);
    memcpy(w->data + start, header, n);
    w->length += n;
}

void BtS_PutAttributeId(BtS_Writer *w, uint16_t id)
{
    put_be(w, BTS_HDR_UINT16, 2, id);
}

// Needs a free nesting level and 11 bytes: three elements of three bytes plus a two-byte header.
void BtS_PutLanguageBase(BtS_Writer *w)
{
    BtS_OpenSequence(w);
    BtS_PutUint(w, 2, 0x656E);
    BtS_PutUint(w, 2, 0x006A);
    BtS_PutUint(w, 2, 0x0100);
    BtS_CloseSequence(w);
}

void BtS_PutBrowseGroup(BtS_Writer *w)
{
    BtS_OpenSequence(w);
    BtS_PutUuid16(w, 0x1002);
    BtS_CloseSequence(w);
}
}
