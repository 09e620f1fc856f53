#pragma once

#include <stdint.h>

#include "common/picture.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Pyramid2Config {
    int32_t levelCount;
    int32_t width; // of level 0
    int32_t height;
    uint8_t color;       // must be 0: colour pyramids are not supported
    uint8_t shareLevel0; // level 0 owns no buffer and points at the fed picture
    int32_t formatLevel0;
    int32_t formatOther;
} Pyramid2Config;

// A stack of pictures, each level the one above halved (integer division) in both directions.
// The pyramid owns its level array and every level buffer except a shared level 0.
typedef struct Pyramid2 {
    PyramidLevel *levels; // levelCount records, level 0 first
    Pyramid2Config config;
} Pyramid2;

// Defaults: no levels, size 0 x 0, not shared, both formats interlaced. Returns 1.
int32_t VIS2_Pyramid2_GetDefaultConfig(Pyramid2Config *config);
// Allocates the levels. An impossible configuration (colour, unknown format, a level that must
// be halved but is odd or empty) is fatal. A level count below 1 gives an empty pyramid.
int32_t VIS2_Pyramid2_Init(Pyramid2 *pyramid, const Pyramid2Config *config);
// Puts the picture into level 0 (pointers when shared, a luma copy otherwise). Returns 0 and
// leaves level 0 as it was when the picture's size differs or the pyramid has no level.
int32_t VIS2_Pyramid2_Feed(Pyramid2 *pyramid, const PyramidLevel *picture);
// Computes levels 1 .. levelCount - 1, each from the one above. Returns 1.
int32_t VIS2_Pyramid2_Process(Pyramid2 *pyramid);
// Exchanges the level arrays of two pyramids; different configurations are fatal.
void VIS2_Pyramid2_Switch(Pyramid2 *a, Pyramid2 *b);
// Copies the luma of every level. Returns 0 and copies nothing when the configurations differ
// or a level has no plane yet (an unfed shared level 0).
int32_t VIS2_Pyramid2_Copy(Pyramid2 *dst, const Pyramid2 *src);
// Hands every level to the debug picture writer as "<prefix>_<level>.csv".
void VIS2_Pyramid2_Dump(const Pyramid2 *pyramid, const char *prefix);
// Releases what the pyramid owns. Returns 1.
int32_t VIS2_Pyramid2_Free(Pyramid2 *pyramid);

#ifdef __cplusplus
}
#endif
