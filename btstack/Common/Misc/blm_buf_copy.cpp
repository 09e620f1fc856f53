/*
 * Copies bytes between flat memory and buffer chains, and from one chain to another. Chains are
 * filled through a BlmBufWriter and read through blm_buf_visit, which passes runs of bytes to a
 * lambda that returns false to stop. Copying replaces the destination's content, concatenating
 * continues after its last non-empty node, and prepending moves one node's data pointer back into
 * its header room.
 */
#include "blm_buf_data.h"

#include "azurn_assert.h"
#include "blm_buf_guard.h"
#include "blm_buf_walk.h"

#include <cstring>

namespace
{

constexpr uint32_t kConcatStep = 65535;

// Copies the first n content bytes of src into dest from its data start.
int32_t copy_chain(BLM_BUF *dest, BLM_BUF *src, uint32_t n)
{
    BLM_BUF_CHECK_GUARD(dest);
    BLM_BUF_CHECK_GUARD(src);
    // Tested before the length is cleared, so a source that is too long leaves dest as it was.
    if (n > static_cast<uint32_t>(BLM_Buf_DataMax(dest)))
        return -1;
    dest->b_datalen = 0;
    BlmBufWriter writer{dest, true};
    bool fitted = true;
    blm_buf_visit(src, 0, n, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
        fitted = writer.put(bytes, count) == count;
        return fitted;
    });
    BLM_BUF *reached = writer.node;
    BLM_BUF_CHECK_GUARD(reached);
    return fitted ? static_cast<int32_t>(n) : -1;
}

} // namespace

extern "C" {

int32_t BLM_Buf_CopyFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length, uint32_t offset)
{
    if (!AZURN_CHECK(length <= static_cast<uint32_t>(BLM_Buf_DataMax(buf)), "FALSE"))
        return -1;
    buf->b_datalen = 0;
    BlmBufWriter writer{buf, true};
    writer.put(static_cast<const uint8_t *>(memory) + offset, length);
    return static_cast<int32_t>(length);
}

int32_t BLM_Buf_ConcatFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length, uint32_t offset)
{
    BLM_BUF *last = BLM_Buf_FindLastNonEmptyElement(buf);
    // This capacity includes bytes already used, so passing does not promise a full write: a lone
    // node of 100 holding 90 accepts a length of 50, but has room for only 10. Callers must
    // compare the result with length.
    if (!AZURN_CHECK(static_cast<uint32_t>(BLM_Buf_DataMax(last)) >= length, "FALSE"))
        return -1;
    BlmBufWriter writer{last, false};
    return static_cast<int32_t>(writer.put(static_cast<const uint8_t *>(memory) + offset, length));
}

int32_t BLM_Buf_Concat(BLM_BUF *dest, BLM_BUF *src, uint32_t offset, uint32_t length)
{
    uint32_t appended = 0;
    blm_buf_visit(src, offset, length, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
        for (uint32_t at = 0; at < count;) {
            // A long run goes over in pieces: 70000 bytes become 65535 and then 4465.
            const uint32_t step = std::min(kConcatStep, count - at);
            const int32_t n = BLM_Buf_ConcatFromMemEx(dest, bytes + at, step, 0);
            if (n <= 0)
                return false;
            appended += static_cast<uint32_t>(n);
            at += static_cast<uint32_t>(n);
            // A short write means dest is full, so the visit ends and the bytes appended so far
            // are returned.
            if (static_cast<uint32_t>(n) < step)
                return false;
        }
        return true;
    });
    return static_cast<int32_t>(appended);
}

int32_t BLM_Buf_CopyToMemEx(BLM_BUF *buf, void *memory, uint32_t length, uint32_t offset)
{
    const auto total = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // An offset equal to the total passes this check; only one beyond it fails.
    if (total == 0 || offset > total)
        return -1;
    auto *out = static_cast<uint8_t *>(memory);
    return static_cast<int32_t>(
        blm_buf_visit(buf, offset, length, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
            std::memcpy(out, bytes, count);
            out += count;
            return true;
        }));
}

int32_t BLM_Buf_CompareFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length, uint32_t offset)
{
    const auto *in = static_cast<const uint8_t *>(memory);
    int32_t result = 0;
    const uint32_t seen =
        blm_buf_visit(buf, offset, length, [&](uint8_t *bytes, uint32_t count, BLM_BUF *) {
            // Memory is the first operand, so a positive result means that memory is the greater.
            result = std::memcmp(in, bytes, count);
            in += count;
            return result == 0;
        });
    // Memory longer than what the chain holds from the offset compares greater.
    if (result == 0 && seen < length)
        result = 1;
    return result;
}

int32_t BLM_Buf_Copy(BLM_BUF *dest, BLM_BUF *src)
{
    return copy_chain(dest, src, static_cast<uint32_t>(BLM_Buf_DataLen(src)));
}

int32_t BLM_Buf_nCopy(BLM_BUF *dest, BLM_BUF *src, uint32_t n)
{
    // Asking for 100 bytes of a 40-byte source copies 40.
    return copy_chain(dest, src, std::min(n, static_cast<uint32_t>(BLM_Buf_DataLen(src))));
}

int32_t BLM_Buf_PrependFromMem(BLM_BUF *buf, const void *memory, uint32_t length)
{
    BLM_BUF_CHECK_GUARD(buf);
    if (!AZURN_CHECK(static_cast<uint32_t>(BLM_Buf_CurrentHeaderMax(buf)) >= length, "FALSE"))
        return 0;
    // The data already there stays in place; the pointer moves back by length and the header is
    // written into the gap.
    buf->b_datap -= length;
    buf->b_datalen += length;
    std::memcpy(buf->b_datap, memory, length);
    BLM_BUF_CHECK_GUARD(buf);
    return static_cast<int32_t>(length);
}

int32_t BLM_Buf_Prepend(void)
{
    AZURN_CHECK(false, "FALSE");
    return 0;
}

int32_t BLM_Buf_CopyFromIov(void)
{
    return -1;
}

int32_t BLM_Buf_CopyToIov(void)
{
    return -1;
}
}
