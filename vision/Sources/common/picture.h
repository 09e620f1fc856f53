#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pixel layouts of a picture. Planar: luma rows packed (stride = width). Interlaced: YUV 4:2:2,
// two bytes per pixel (stride = 2 * width), luma every second byte, U and V every fourth byte;
// any byte order is accepted since all access goes through y, u and v.
enum {
    FORMAT_PLANAR = 1,
    FORMAT_INTERLACED = 2,
};

// One picture, and one level of a pyramid.
typedef struct PyramidLevel {
    int32_t width;
    int32_t height;
    int32_t level; // 0 = full resolution
    uint8_t *y;
    uint8_t *u; // NULL when the picture has no chroma
    uint8_t *v;
    int32_t uHeight;
    int32_t uWidth;
    int32_t vHeight;
    int32_t vWidth;
    int32_t format;
} PyramidLevel;

// Sets every luma and chroma sample to 0.
void VIS2_Picture_SetBlack(PyramidLevel *picture);

// Copies the luma of src into dst (note: source first). Planar <- planar, planar <- interlaced
// (luma extraction) and interlaced <- interlaced are supported; anything else is fatal.
void VIS2_Pyramid_CopyPictureY(const PyramidLevel *src, PyramidLevel *dst);

#ifdef __cplusplus
}
#endif
