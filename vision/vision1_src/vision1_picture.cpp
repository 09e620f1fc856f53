/*
 * Reduces luma pictures by 1, 2 or 4 and manages the buffers they live in. Both public reductions
 * share one row-range routine, one passing the whole height and the other a band of rows. Strides
 * and origins come from the header helpers, so bordered sources and borderless outputs mix freely.
 * Created pictures own their buffer until released, and swapping exchanges only the pointers.
 */
#include "vision1_src/vision1_picture.h"

#include <stdlib.h>
#include <string.h>

namespace
{

// Reduces source rows [rowBegin, rowEnd) by n; only whole blocks inside the picture are used.
void reduce_rows(const Vision1Picture *src, Vision1Picture *blurred, Vision1Picture *dst, int32_t n,
                 int32_t offset, int32_t rowBegin, int32_t rowEnd)
{
    const int32_t stride = vision1_picture_stride(src);
    const uint8_t *in = vision1_picture_origin(src) + offset;
    // The last band may reach past the picture: with height 120 and 16 rows per band, k = 7 asks
    // for rows 112 to 127 and gets 112 to 119.
    if (rowEnd > src->height)
        rowEnd = src->height;
    if (rowBegin < 0)
        rowBegin = 0;

    if (n == 1) {
        const Vision1Picture *outs[2] = {blurred, dst};
        for (const Vision1Picture *out : outs) {
            // An output sharing the source buffer already holds the copy, and memcpy must not be
            // given overlapping memory.
            if (out == nullptr || out->pixels == src->pixels)
                continue;
            const int32_t outStride = vision1_picture_stride(out);
            uint8_t *o = vision1_picture_origin(out);
            for (int32_t r = rowBegin; r < rowEnd; r++)
                memcpy(o + r * outStride, in + r * stride, size_t(src->width));
        }
        return;
    }
    if (n != 2 && n != 4)
        return;

    // The shift divides by n * n, 4 or 16. Sixteen pixels of 255 sum to 4080, and 4080 >> 4 is
    // 255, so the mean fits a byte.
    const int32_t shift = n == 2 ? 2 : 4;
    const int32_t outWidth = src->width / n;
    // An incomplete block at the bottom is dropped: 7 rows with n = 2 give three output rows and
    // leave row 6 unused.
    for (int32_t i = rowBegin / n; (i + 1) * n <= rowEnd; i++) {
        const uint8_t *block = in + i * n * stride;
        for (int32_t j = 0; j < outWidth; j++, block += n) {
            int32_t sum = 0;
            for (int32_t r = 0; r < n; r++)
                for (int32_t c = 0; c < n; c++)
                    sum += block[r * stride + c];
            const uint8_t value = uint8_t(sum >> shift);
            if (dst != nullptr)
                vision1_picture_origin(dst)[i * vision1_picture_stride(dst) + j] = value;
            if (blurred != nullptr) {
                uint8_t *b = vision1_picture_origin(blurred) +
                             i * n * vision1_picture_stride(blurred) + j * n;
                for (int32_t r = 0; r < n; r++)
                    memset(b + r * vision1_picture_stride(blurred), value, size_t(n));
            }
        }
    }
}

} // namespace

void vision1_picture_reduction(const Vision1Picture *src, Vision1Picture *blurred,
                               Vision1Picture *dst, int32_t n, int32_t srcOffset)
{
    reduce_rows(src, blurred, dst, n, srcOffset, 0, src->height);
}

void vision1_picture_reduction_blockline(const Vision1Picture *src, Vision1Picture *blurred,
                                         Vision1Picture *dst, int32_t n, int32_t columnOffset,
                                         int32_t k, int32_t rows)
{
    reduce_rows(src, blurred, dst, n, columnOffset, k * rows, k * rows + rows);
}

void vision1_picture_create(Vision1Picture *p, int32_t format, int32_t w, int32_t h)
{
    *p = Vision1Picture{};
    p->format = format;
    p->width = w;
    p->height = h;
    p->pixels = static_cast<uint8_t *>(calloc(size_t(w) * size_t(h), 1));
    p->lumaStride = w;
    p->uStride = w / 2;
    p->vStride = w / 2;
}

void vision1_picture_release(Vision1Picture *p)
{
    if (p->pixels != nullptr) {
        free(p->pixels);
        p->pixels = nullptr;
    }
}

void vision1_picture_swap_pixels(Vision1Picture *a, Vision1Picture *b)
{
    // Width, height and border stay with their records, so differing sizes would pair a buffer
    // with the wrong stride.
    uint8_t *t = a->pixels;
    a->pixels = b->pixels;
    b->pixels = t;
}
