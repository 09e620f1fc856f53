#pragma once

#include <stdint.h>

#include "common/picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// The older fixed pyramid: an array of four levels kept by its user. Level 0 points at the
// caller's planes; levels 1 to 3 each own one interlaced block (U Y V Y, freed through u).
// The format fields are not set here.
enum { VIS2_PYRAMID_LEVELS = 4 };

// Level 0 takes w x h and each of y, u, v that is not NULL; levels k = 1..3 get w >> k x h >> k
// and a buffer of their own. Returns 1.
int32_t VIS2_Pyramid_Init(PyramidLevel *levels, int32_t width, int32_t height, uint8_t *y,
                          uint8_t *u, uint8_t *v);
// The same for levels 1 .. min(levelCount, 4) - 1, also filling the chroma sizes. Returns 1.
int32_t VIS2_Pyramid_Init_Color(PyramidLevel *levels, int32_t width, int32_t height, uint8_t *y,
                                uint8_t *u, uint8_t *v, int32_t levelCount);
// Gives level 0 an interlaced block of its own. Returns 1.
int32_t VIS2_Pyramid_AllocLevel0(PyramidLevel *level0);
// Frees that block and sets u to NULL. Returns 1.
int32_t VIS2_Pyramid_FreeLevel0(PyramidLevel *level0);
// Frees the blocks of levels 1 to 3 and sets their u to NULL. Returns 1.
int32_t VIS2_Pyramid_Free(PyramidLevel *levels);
// Exchange the luma pointers of levels 0..3 (or 1..3); u, and with it ownership, stays put.
void VIS2_Pyramid_Switch(PyramidLevel *a, PyramidLevel *b);
void VIS2_Pyramid_SwitchOrderMoreThan0(PyramidLevel *a, PyramidLevel *b);

#ifdef __cplusplus
}
#endif
