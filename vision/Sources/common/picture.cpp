/*
 * Blanks pictures and copies luma between them, branching on the format fields. The copy takes its
 * sample count from the source alone and doesn't compare sizes, so the destination planes must
 * have room for width x height of the source. A format that a branch doesn't know ends in
 * VIS2_FATAL.
 */
#include "common/picture.h"

#include <cstring>

#include "common/vis2_fatal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "luma extraction stores words");

// Records shared with the flight program keep the board's layout.
#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(PyramidLevel) == 44);
#endif

void VIS2_Picture_SetBlack(PyramidLevel *picture)
{
    const int32_t samples = picture->width * picture->height;
    if (picture->format == FORMAT_PLANAR) {
        // Planar chroma has one sample per 2 x 2 luma block: 640 x 480 gives (320 * 480) >> 1 =
        // 76800 bytes a plane.
        const int32_t chroma = ((picture->width >> 1) * picture->height) >> 1;
        if (picture->y)
            memset(picture->y, 0, samples);
        if (picture->u)
            memset(picture->u, 0, chroma);
        if (picture->v)
            memset(picture->v, 0, chroma);
    } else if (picture->format == FORMAT_INTERLACED) {
        // One turn clears a pixel pair, four bytes: two luma, one U, one V. All three pointers
        // must be set here.
        for (int32_t k = 0; k < samples / 2; k++) {
            picture->y[4 * k] = 0;
            picture->y[4 * k + 2] = 0;
            picture->u[4 * k] = 0;
            picture->v[4 * k] = 0;
        }
    } else {
        VIS2_FATAL("%s:%d: unknown format (%d)\n", VIS2_SOURCE, __LINE__, picture->format);
    }
}

// Four luma samples per 32-bit store.
static void extract_luma(uint8_t *dst, const uint8_t *src, int32_t samples)
{
    for (int32_t k = 0; k < samples / 4; k++) {
        // Eight interlaced bytes give four luma samples, s[0] lowest so that it lands first in
        // memory. The memcpy keeps the store valid for an unaligned dst.
        const uint8_t *s = src + 8 * k;
        const uint32_t word =
            uint32_t(s[0]) | uint32_t(s[2]) << 8 | uint32_t(s[4]) << 16 | uint32_t(s[6]) << 24;
        memcpy(dst + 4 * k, &word, sizeof word);
    }
}

void VIS2_Pyramid_CopyPictureY(const PyramidLevel *src, PyramidLevel *dst)
{
    const int32_t samples = src->width * src->height;
    if (dst->format == FORMAT_PLANAR) {
        if (src->format == FORMAT_PLANAR)
            memcpy(dst->y, src->y, samples);
        else if (src->format == FORMAT_INTERLACED)
            extract_luma(dst->y, src->y, samples);
        else
            VIS2_FATAL("%s:%d: unknown format (%d)\n", VIS2_SOURCE, __LINE__, src->format);
    } else if (dst->format == FORMAT_INTERLACED) {
        // Four samples sit at offsets 0, 2, 4 and 6, so 7 bytes cover them; the chroma bytes in
        // between are copied along.
        if (src->format == FORMAT_INTERLACED) {
            // The chroma byte in front of the first luma sample is not ours to copy.
            if (samples > 0)
                memcpy(dst->y, src->y, 2 * samples - 1);
        } else if (src->format == FORMAT_PLANAR)
            VIS2_FATAL("%s:%d: planar to interlaced not supported.\n", VIS2_SOURCE, __LINE__);
        else
            VIS2_FATAL("%s:%d: unknown format (%d)\n", VIS2_SOURCE, __LINE__, src->format);
    } else {
        VIS2_FATAL("%s:%d: unknown format (%d)\n", VIS2_SOURCE, __LINE__, dst->format);
    }
}
