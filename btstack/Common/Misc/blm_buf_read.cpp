/*
 * Reads a range of a chain's content, without copying where the range lies in one piece. piece_at
 * finds the piece that holds an offset; BLM_Buf_Read gives that place directly or gathers several
 * pieces in the caller's scratch area. A returned pointer can therefore point into the chain
 * itself and holds only as long as that memory does.
 */
#include "blm_buf_data.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_walk.h"

#include <cstring>

namespace
{

// The first piece holding offset and how many bytes follow it there; null past the end.
uint8_t *piece_at(BLM_BUF *buf, uint32_t offset, uint32_t *contiguous)
{
    uint8_t *found = nullptr;
    // The open length keeps count from being clipped, so it is the whole rest of the piece.
    blm_buf_visit(buf, offset, UINT32_MAX, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
        found = bytes;
        *contiguous = count;
        // Ends the visit at the first piece; past the end the lambda does not run and *contiguous
        // keeps the caller's 0.
        return false;
    });
    return found;
}

} // namespace

extern "C" {

uint8_t *BLM_Buf_Read(BLM_BUF *src, uint8_t *scratch, uint32_t offset, uint32_t length)
{
    // Reported without ending the call, since a contiguous range needs no scratch area.
    AZURN_CHECK(scratch != nullptr, "dest");
    if (!AZURN_CHECK(src != nullptr, "src"))
        return nullptr;
    const auto total = static_cast<uint32_t>(BLM_Buf_DataLen(src));
    const bool starts_inside = AZURN_CHECK(offset < total, "offset < BLM_Buf_DataLen(src)");
    // Callers parse what comes back: a range beyond the data gives nothing rather than a
    // scratch area left unfilled.
    if (!starts_inside ||
        !AZURN_CHECK(uint64_t{offset} + length <= total, "offset + len <= BLM_Buf_DataLen(src)")) {
        OZL_LOG(BT_BUFFER, SUP_LOG_WARN, "%s: offset(%d) and length(%d) exceed available data",
                __func__, static_cast<int>(offset), static_cast<int>(length));
        return nullptr;
    }
    uint32_t contiguous = 0;
    uint8_t *at = piece_at(src, offset, &contiguous);
    // With nodes of 10 and 20 bytes, offset 4 and length 6 give a pointer into the first node;
    // length 8 copies 6 and then 2 bytes.
    if (contiguous >= length)
        return at;
    if (scratch == nullptr)
        return nullptr;
    uint8_t *out = scratch;
    blm_buf_visit(src, offset, length, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
        std::memcpy(out, bytes, count);
        out += count;
        return true;
    });
    return scratch;
}

uint8_t BLM_Buf_ReadChar(BLM_BUF *buf, uint32_t offset)
{
    uint8_t scratch = 0;
    const uint8_t *at = BLM_Buf_Read(buf, &scratch, offset, 1);
    // A failed read gives 0, the same as a zero byte in the content.
    return at != nullptr ? *at : 0;
}

uint8_t *BLM_Buf_GoToOffset(BLM_BUF *buf, uint32_t offset)
{
    // An offset equal to the data length passes the check but has no piece, so the result is null.
    AZURN_CHECK(offset <= static_cast<uint32_t>(BLM_Buf_DataLen(buf)),
                "offset <= BLM_Buf_DataLen(buf)");
    uint32_t contiguous = 0;
    return piece_at(buf, offset, &contiguous);
}

int32_t BLM_Buf_GetDirectDataAccess(BLM_BUF *buf, uint32_t offset, uint8_t **data, uint16_t *length)
{
    if (!AZURN_CHECK(buf != nullptr && data != nullptr && length != nullptr, "FALSE"))
        return 0;
    uint32_t contiguous = 0;
    uint8_t *at = piece_at(buf, offset, &contiguous);
    if (at == nullptr)
        return 0;
    *data = at;
    // On entry *length is the wanted size; it is only ever lowered, to what follows in the same
    // piece.
    if (contiguous < *length)
        *length = static_cast<uint16_t>(contiguous);
    return *length != 0 ? 1 : 0;
}

int32_t BLM_Buf_GetAvailableDirectDataPointerInCurrentNode(BLM_BUF *buf, uint8_t **data,
                                                           uint16_t *length)
{
    if (!AZURN_CHECK(buf != nullptr && data != nullptr && length != nullptr, "FALSE"))
        return 0;
    *data = buf->b_datap + buf->b_datalen;
    *length = static_cast<uint16_t>(std::min(BLM_Buf_SpaceLeftInCurrentNode(buf), 0xFFFF));
    return 1;
}
}
