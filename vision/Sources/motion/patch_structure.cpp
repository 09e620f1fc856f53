/*
 * Turns the thresholded patch into row and column bit masks and requires variation in both, so an
 * upright edge, whose rows are all alike, fails at the rows.
 */
#include "motion/patch_structure.h"

#include "common/bit_count.h"

namespace
{
// Pairs (0, 1) and (5, 6) are left out.
bool signatures_vary(const uint32_t *s)
{
    // Signatures 0011100 and 0000111 differ in 4 bits, which is enough.
    for (int32_t k = 1; k <= 4; k++)
        if (vis2_bit_count16(s[k] ^ s[k + 1]) >= 3)
            return true;
    return false;
}
} // namespace

bool vis2_patch_has_structure(const int32_t *patch, int32_t mid)
{
    uint32_t rows[7] = {}, cols[7] = {};
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            if (patch[7 * r + c] > mid) {
                rows[r] |= 1u << (6 - c);
                cols[c] |= 1u << (6 - r);
            }
    return signatures_vary(rows) && signatures_vary(cols);
}
