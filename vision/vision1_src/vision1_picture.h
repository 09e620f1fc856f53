#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Picture record of the older tracker generation: twelve 32-bit words. With a border b the
// buffers hold rows of width + 2b bytes and the picture proper starts at
// pixels + b * (width + 2b + 1); the library's own pictures have no border.
typedef struct Vision1Picture {
    int32_t format; // copied between pictures, never interpreted
    int32_t width;
    int32_t height;
    int32_t spare0;
    uint8_t *pixels;  // luma, one byte per pixel
    uint8_t *uPixels; // 4:2:0 chroma, read only by the drawing primitives; NULL in library pictures
    uint8_t *vPixels;
    int32_t border;
    int32_t spare1;
    int32_t lumaStride; // width at creation, not read
    int32_t uStride;    // width / 2 at creation, not read
    int32_t vStride;    // row stride of both chroma planes for the drawing primitives
} Vision1Picture;

// Box-filter reduction by n = 1 (copy), 2 or 4 (mean of each n x n block, rounded down): the
// destination gets the reduced picture, the blurred copy (source size) every block replaced
// by its value. NULL outputs are skipped; other factors write nothing. `srcOffset` shifts the
// source origin by that many bytes (callers pass 0).
void vision1_picture_reduction(const Vision1Picture *src, Vision1Picture *blurred,
                               Vision1Picture *dst, int32_t n, int32_t srcOffset);
// The same over source rows k*R .. k*R + R - 1 only (destination rows k*R/n .. (k+1)*R/n - 1),
// so that a level can be reduced while the picture arrives; `columnOffset` shifts the source
// columns.
void vision1_picture_reduction_blockline(const Vision1Picture *src, Vision1Picture *blurred,
                                         Vision1Picture *dst, int32_t n, int32_t columnOffset,
                                         int32_t k, int32_t rows);

// A borderless picture of w x h zeroed luma bytes owned by the record (no chroma planes).
void vision1_picture_create(Vision1Picture *picture, int32_t format, int32_t w, int32_t h);
// Frees the luma buffer and clears the pointer; an empty record is left alone.
void vision1_picture_release(Vision1Picture *picture);
// Exchanges the luma buffers of two pictures of one size.
void vision1_picture_swap_pixels(Vision1Picture *a, Vision1Picture *b);

// Row stride and top-left pixel of a picture, border included in the stride.
static inline int32_t vision1_picture_stride(const Vision1Picture *p)
{
    return p->width + 2 * p->border;
}
static inline uint8_t *vision1_picture_origin(const Vision1Picture *p)
{
    return p->pixels + p->border * (vision1_picture_stride(p) + 1);
}

#ifdef __cplusplus
}
#endif
