/*
 * Keeps bytes in a ring with a read and a write index, where equal indexes mean empty; one slot
 * therefore stays unused and at most 6126 bytes fit. Putting moves the write index, getting and
 * dropping move the read index. No lock is taken here, so the caller has to keep others away from
 * the ring.
 */
#include "blt_api.h"

#include <string.h>

namespace
{

int32_t space(const BLT_API_CBUF *ring)
{
    return BLT_API_CBUF_SIZE - 1 - BLT_API_CBuf_GetSize(ring);
}

} // namespace

extern "C" {

void BLT_API_CBuf_Init(BLT_API_CBUF *ring)
{
    ring->read = 0;
    ring->write = 0;
}

int32_t BLT_API_CBuf_GetSize(const BLT_API_CBUF *ring)
{
    // Adding the size keeps the sum positive after a wrap: read 6120 and write 10 give 17 bytes.
    return (ring->write - ring->read + BLT_API_CBUF_SIZE) % BLT_API_CBUF_SIZE;
}

uint32_t BLT_API_CBuf_IsEmpty(const BLT_API_CBUF *ring)
{
    return ring->read == ring->write ? 1 : 0;
}

int32_t BLT_API_CBuf_PutData(BLT_API_CBUF *ring, const uint8_t *data, int32_t length)
{
    const int32_t n = length < space(ring) ? length : space(ring);
    if (n <= 0)
        return 0;
    // The copy splits at the array's end: with write at 6120, 20 bytes go as 7 and then 13 from
    // index 0.
    const int32_t first = n < BLT_API_CBUF_SIZE - ring->write ? n : BLT_API_CBUF_SIZE - ring->write;
    memcpy(ring->data + ring->write, data, static_cast<size_t>(first));
    memcpy(ring->data, data + first, static_cast<size_t>(n - first));
    ring->write = (ring->write + n) % BLT_API_CBUF_SIZE;
    return n;
}

int32_t BLT_API_CBuf_GetData(BLT_API_CBUF *ring, uint8_t *out, int32_t length)
{
    const int32_t size = BLT_API_CBuf_GetSize(ring);
    const int32_t n = length < size ? length : size;
    if (n <= 0)
        return 0;
    const int32_t first = n < BLT_API_CBUF_SIZE - ring->read ? n : BLT_API_CBUF_SIZE - ring->read;
    memcpy(out, ring->data + ring->read, static_cast<size_t>(first));
    memcpy(out + first, ring->data, static_cast<size_t>(n - first));
    ring->read = (ring->read + n) % BLT_API_CBUF_SIZE;
    return n;
}

void BLT_API_CBuf_DropData(BLT_API_CBUF *ring, int32_t length)
{
    const int32_t size = BLT_API_CBuf_GetSize(ring);
    const int32_t n = length < size ? length : size;
    if (n > 0)
        ring->read = (ring->read + n) % BLT_API_CBUF_SIZE;
}

uint8_t *BLT_API_CBuf_GetContinuousBuffer(BLT_API_CBUF *ring, int32_t *length)
{
    // Wrapped data is reported only up to the array's end.
    if (length != nullptr)
        *length =
            ring->write >= ring->read ? ring->write - ring->read : BLT_API_CBUF_SIZE - ring->read;
    return ring->data + ring->read;
}
}
