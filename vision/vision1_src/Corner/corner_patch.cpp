/*
 * Takes reference patches and scores picture positions against them, in a plain variant on pixels
 * and a golden one on 3 x 3 box sums. Both keep their 49 entries in the same array, so a patch
 * must be scored and refined by the variant that took it. The refinements start from position[0]
 * and its score, which must be set first. Nothing here checks picture bounds; callers keep the
 * margins.
 */
#include "vision1_src/Corner/corner_patch.h"

#include <stdlib.h>

#include "motion/half_pixel.h"
#include "motion/patch_structure.h"
#include "vision1_src/vision1_sad.h"

namespace
{

const uint8_t *at(const Vision1Picture *p, int32_t x, int32_t y)
{
    return p->pixels + y * p->width + x;
}

int32_t box_sum(const Vision1Picture *p, int32_t x, int32_t y)
{
    const uint8_t *c = at(p, x, y);
    const int32_t w = p->width;
    return c[-w - 1] + c[-w] + c[-w + 1] + c[-1] + c[0] + c[1] + c[w - 1] + c[w] + c[w + 1];
}

// Picks the best of the integer position (its current score) and the eight half-pixel shifts;
// `base` holds the 9 x 9 samples around the position, `divisor` scales the shift totals.
void refine(Vision1CornerTracker *t, const int32_t base[9][9], int32_t divisor)
{
    Vect2f offset;
    vis2_half_pixel_refine(base, t->patch, 1, divisor, &t->score, &offset);
    t->head.positionF[0].x = float(t->head.position[0].x) + offset.x;
    t->head.positionF[0].y = float(t->head.position[0].y) + offset.y;
}

} // namespace

// The pixels are stored before any test, so a refused call has already replaced the previous
// patch.
int32_t vision1_copy_patch(const Vision1Picture *picture, Vision1CornerTracker *t, int32_t x,
                           int32_t y, int32_t check)
{
    int32_t lo = 1000, hi = 0;
    for (int32_t r = 0; r < 7; r++) {
        const uint8_t *row = at(picture, x - 3, y - 3 + r);
        for (int32_t c = 0; c < 7; c++) {
            const int32_t v = row[c];
            t->patch[7 * r + c] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    if (check < 1)
        return 1;
    if (hi - lo < VISION1_PATCH_MIN_RANGE)
        return 0;
    // The counter rises with each checked patch of enough contrast, accepted or not, until a
    // caller resets it. Starting from 0, nine go to the structure test and the tenth is taken
    // unseen. With 58 frames preset, vision1_search_corner retakes the patch at its fourth match
    // from here.
    if (t->patchAttempts++ >= VISION1_PATCH_FORCED_AFTER) {
        // Enough contrast but no structure for too long: take it and retake it soon.
        t->patchAttempts = 0;
        t->framesSincePatch = 58;
        return 1;
    }
    return vis2_patch_has_structure(t->patch, (lo + hi) >> 1) ? 1 : 0;
}

int32_t vision1_copy_patch_gold(const Vision1Picture *picture, Vision1CornerTracker *t, int32_t x,
                                int32_t y)
{
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            t->patch[7 * r + c] = box_sum(picture, x - 3 + c, y - 3 + r);
    return 1;
}

int32_t vision1_corner_sad(const Vision1Picture *picture, const Vision1CornerTracker *t, Vect2i p)
{
    return vision1_sad_7x7(at(picture, p.x - 3, p.y - 3), t->patch, picture->width - 7);
}

int32_t vision1_corner_sad_blurry(const Vision1Picture *picture, const Vision1CornerTracker *t,
                                  Vect2i p)
{
    int32_t total = 0;
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            total += abs(t->patch[7 * r + c] - box_sum(picture, p.x - 3 + c, p.y - 3 + r));
    // Each pixel enters nine box sums. A uniform difference of 2 gives 49 * 18 = 882, and 882 / 9
    // = 98 equals the plain score 49 * 2, so both variants can share thresholds.
    return total / 9;
}

void vision1_corner_sad_subpixel(const Vision1Picture *picture, Vision1CornerTracker *t)
{
    const Vect2i p = t->head.position[0];
    // One sample more than the patch on every side, so that all 49 entries can also be compared at
    // half-pixel shifts.
    int32_t base[9][9];
    for (int32_t i = 0; i < 9; i++)
        for (int32_t j = 0; j < 9; j++)
            base[i][j] = *at(picture, p.x - 4 + j, p.y - 4 + i);
    refine(t, base, 1);
}

void vision1_corner_sad_subpixel_blurry(const Vision1Picture *picture, Vision1CornerTracker *t)
{
    const Vect2i p = t->head.position[0];
    int32_t base[9][9];
    for (int32_t i = 0; i < 9; i++)
        for (int32_t j = 0; j < 9; j++)
            base[i][j] = box_sum(picture, p.x - 4 + j, p.y - 4 + i);
    refine(t, base, 9);
}
