/*
 * Halves pictures by averaging 2 x 2 blocks, and doubles colour pictures by repeating samples. One
 * luma template serves the three supported format pairs, and the selector picks among them from
 * the two format fields. Row strides on both sides are derived from the source size; the
 * destination's own width and height are not read. The template has a word-wise path and a
 * byte-wise path, which must give identical results, since alignment alone decides which one a row
 * takes.
 */
#include "common/picture_reduce.h"

#include "common/vis2_fatal.h"

#include <stdint.h>

namespace
{

// The step is the byte distance to the next sample of the same kind: 1 for planar luma, 2 for
// interlaced luma, 4 for interlaced chroma. The sum is formed in int, so 4 * 255 doesn't wrap; 1,
// 2, 2, 2 gives 7 >> 2 = 1.
uint8_t mean4(const uint8_t *top, const uint8_t *bottom, int step)
{
    return uint8_t((top[0] + top[step] + bottom[0] + bottom[step]) >> 2);
}

using word [[gnu::may_alias]] = uint32_t;
constexpr uint32_t kLanes = 0x00ff00ff;

// Four source bytes at once, in two 16-bit lanes of one word: a lane sum of four samples is at
// most 1020, so lanes never carry into each other. Little-endian words, aligned source rows.
constexpr bool kWords = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The may_alias type makes it legal to read bytes as a word. The pointer must be 4-byte aligned,
// as the compiler is told to rely on it; reduce_luma tests this first.
inline uint32_t load_word(const uint8_t *p)
{
    return *reinterpret_cast<const word *>(__builtin_assume_aligned(p, 4));
}

// The sums of the luma sample pairs of one word of each row, a lane a pair: planar bytes 0+1 and
// 2+3, interlaced bytes 0+2 in the low lane.
template <int SrcStep> inline uint32_t pair_sums(const uint8_t *top, const uint8_t *bottom)
{
    // Planar bytes 10, 20, 30, 40 in one row: the mask keeps 10 and 30, the shifted mask 20 and
    // 40, so the lanes gain 30 and 70. For interlaced rows the mask drops the chroma bytes, and
    // each lane holds one vertical pair.
    const uint32_t t = load_word(top), b = load_word(bottom);
    if constexpr (SrcStep == 1)
        return (t & kLanes) + ((t >> 8) & kLanes) + (b & kLanes) + ((b >> 8) & kLanes);
    else
        return (t & kLanes) + (b & kLanes);
}

// SrcStep / DstStep: bytes between two luma samples of a row (1 planar, 2 interlaced).
template <int SrcStep, int DstStep>
void reduce_luma(uint8_t *dst, const uint8_t *src, int32_t srcWidth, int32_t srcHeight)
{
    // A width of 5 gives 2 outputs, but the source stride still counts all 5 pixels so that the
    // next row starts in the right place.
    const int32_t outWidth = srcWidth >> 1;
    const int32_t outHeight = srcHeight >> 1;
    const int32_t srcStride = srcWidth * SrcStep;
    for (int32_t r = 0; r < outHeight; r++) {
        const uint8_t *top = src + 2 * r * srcStride;
        const uint8_t *bottom = top + srcStride;
        uint8_t *out = dst + r * outWidth * DstStep;
        int32_t x = 0;
        // Both rows must be aligned. An interlaced luma pointer one byte into an aligned block
        // fails this test, and the row goes through the byte loop below.
        if (kWords &&
            ((reinterpret_cast<uintptr_t>(top) | reinterpret_cast<uintptr_t>(bottom)) & 3) == 0) {
            // Two outputs from a word of each row (planar) or from two (interlaced), four a turn.
            const auto two = [&](int32_t at) {
                const uint8_t *t = top + 4 * SrcStep * at, *b = bottom + 4 * SrcStep * at;
                uint8_t *o = out + 2 * DstStep * at;
                if constexpr (SrcStep == 1) {
                    // Shifting the whole word pushes the two lowest bits of the upper lane into
                    // the top of the lower one; the mask removes them. An upper sum of 7 would
                    // otherwise leave 3 in bits 14 and 15.
                    const uint32_t m = (pair_sums<1>(t, b) >> 2) & kLanes;
                    o[0] = uint8_t(m);
                    o[DstStep] = uint8_t(m >> 16);
                } else {
                    const uint32_t s0 = pair_sums<2>(t, b);
                    const uint32_t s1 = pair_sums<2>(t + 4, b + 4);
                    // Adding the upper lane to the lower completes the four-sample sum. What
                    // remains of the upper half lies at bit 14 and above after the shift, so the
                    // narrowing to a byte discards it.
                    o[0] = uint8_t((s0 + (s0 >> 16)) >> 2);
                    o[DstStep] = uint8_t((s1 + (s1 >> 16)) >> 2);
                }
            };
            // A source width of 14 gives 7 outputs: one turn here makes four, and the byte loop
            // continues from the advanced pointers for the other three.
            for (; x + 4 <= outWidth; x += 4) {
                two(0);
                two(1);
                top += 8 * SrcStep;
                bottom += 8 * SrcStep;
                out += 4 * DstStep;
            }
        }
        for (; x < outWidth; x++) {
            *out = mean4(top, bottom, SrcStep);
            top += 2 * SrcStep;
            bottom += 2 * SrcStep;
            out += DstStep;
        }
    }
}

} // namespace

void VIS2_Reduce_Picture(PyramidLevel *dst, const PyramidLevel *src)
{
    reduce_luma<2, 2>(dst->y, src->y, src->width, src->height);
}

void VIS2_Reduce_Picture_ItoP(PyramidLevel *dst, const PyramidLevel *src)
{
    reduce_luma<2, 1>(dst->y, src->y, src->width, src->height);
}

void VIS2_Reduce_Picture_PtoP(PyramidLevel *dst, const PyramidLevel *src)
{
    reduce_luma<1, 1>(dst->y, src->y, src->width, src->height);
}

void VIS2_Reduce_Picture_Select(PyramidLevel *dst, const PyramidLevel *src)
{
    if (src->format == FORMAT_INTERLACED && dst->format == FORMAT_INTERLACED)
        VIS2_Reduce_Picture(dst, src);
    else if (src->format == FORMAT_INTERLACED && dst->format == FORMAT_PLANAR)
        VIS2_Reduce_Picture_ItoP(dst, src);
    else if (src->format == FORMAT_PLANAR && dst->format == FORMAT_PLANAR)
        VIS2_Reduce_Picture_PtoP(dst, src);
    else
        VIS2_FATAL("%s:%d no reducer function available : format src %d, format dst %d, "
                   "library compiled with INTERLACED_MODE\n",
                   VIS2_SOURCE, __LINE__, src->format, dst->format);
}

void VIS2_Reduce_Color_Picture(PyramidLevel *dst, const PyramidLevel *src)
{
    const int32_t outWidth = src->width >> 1;
    const int32_t outHeight = src->height >> 1;
    const int32_t srcStride = 2 * src->width;
    const int32_t dstStride = 2 * outWidth;
    for (int32_t r = 0; r < outHeight; r++) {
        const int32_t top = 2 * r * srcStride;
        const int32_t bottom = top + srcStride;
        const int32_t out = r * dstStride;
        // One turn makes an output pixel pair from four source pixels of two rows. For k = 1, luma
        // comes from byte offsets 8, 10 and 12, 14, and U and V from 8 and 12 of their own
        // pointers; the output goes to offset 4, and 6 for the second luma.
        for (int32_t k = 0; k < outWidth / 2; k++) {
            const int32_t s = 8 * k;
            dst->y[out + 4 * k] = mean4(src->y + top + s, src->y + bottom + s, 2);
            dst->y[out + 4 * k + 2] = mean4(src->y + top + s + 4, src->y + bottom + s + 4, 2);
            dst->u[out + 4 * k] = mean4(src->u + top + s, src->u + bottom + s, 4);
            dst->v[out + 4 * k] = mean4(src->v + top + s, src->v + bottom + s, 4);
        }
    }
}

void VIS2_Enlarge_Color_Picture(PyramidLevel *dst, const PyramidLevel *src)
{
    const int32_t srcStride = 2 * src->width;
    // The output row has twice the pixels at two bytes each, hence 4 * width.
    const int32_t dstStride = 4 * src->width;
    for (int32_t r = 0; r < src->height; r++) {
        for (int32_t k = 0; k < src->width / 2; k++) {
            const int32_t s = r * srcStride + 4 * k;
            const uint8_t y0 = src->y[s];
            const uint8_t y1 = src->y[s + 2];
            const uint8_t u = src->u[s];
            const uint8_t v = src->v[s];
            // Source row 1 fills output rows 2 and 3. U and V are written twice per row because
            // the four output pixels form two pairs, each with its own chroma.
            for (int32_t row = 2 * r; row < 2 * r + 2; row++) {
                const int32_t d = row * dstStride + 8 * k;
                dst->y[d] = y0;
                dst->y[d + 2] = y0;
                dst->y[d + 4] = y1;
                dst->y[d + 6] = y1;
                dst->u[d] = u;
                dst->u[d + 4] = u;
                dst->v[d] = v;
                dst->v[d + 4] = v;
            }
        }
    }
}
