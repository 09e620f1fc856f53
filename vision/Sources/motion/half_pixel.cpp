/*
 * Scores the eight half-pixel neighbours of an integer match and keeps the best one that beats the
 * incoming distance. Without a winner the distance stays as it was and the offset is zero.
 */
#include "motion/half_pixel.h"

#include <cstdlib>

namespace
{
// (+1/2, 0), (+1/2, +1/2), (0, +1/2), (-1/2, +1/2), (-1/2, 0), (-1/2, -1/2), (0, -1/2),
// (+1/2, -1/2) in half pixels, x to the right and y downwards.
constexpr int32_t kOffsets[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                    {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Neighbours 10 and 13 give 23 >> 1 = 11; a diagonal step averages four samples.
int32_t interpolated(const int32_t grid[9][9], int32_t gx, int32_t gy, int32_t hx, int32_t hy)
{
    if (hy == 0)
        return (grid[gy][gx] + grid[gy][gx + hx]) >> 1;
    if (hx == 0)
        return (grid[gy][gx] + grid[gy + hy][gx]) >> 1;
    return (grid[gy][gx] + grid[gy][gx + hx] + grid[gy + hy][gx] + grid[gy + hy][gx + hx]) >> 2;
}
} // namespace

void vis2_half_pixel_refine(const int32_t grid[9][9], const int32_t *templ, int32_t scale,
                            int32_t divisor, int32_t *distance, Vect2f *offset)
{
    int32_t best = *distance;
    int32_t chosen = -1;
    for (int32_t k = 0; k < 8; k++) {
        const int32_t hx = kOffsets[k][0], hy = kOffsets[k][1];
        int32_t s = 0;
        // The centre indices run from 1 to 7, so a step of one either way stays inside the 9 x 9
        // grid.
        for (int32_t r = 0; r < 7; r++)
            for (int32_t c = 0; c < 7; c++)
                s += std::abs(scale * templ[7 * r + c] - interpolated(grid, c + 1, r + 1, hx, hy));
        // Division comes before the comparison: with divisor 10, sums 98 and 95 both become 9 and
        // the earlier offset stays.
        s /= divisor;
        if (s < best) {
            best = s;
            chosen = k;
        }
    }
    *distance = best;
    *offset = chosen < 0
                  ? Vect2f{0.0f, 0.0f}
                  : Vect2f{0.5f * float(kOffsets[chosen][0]), 0.5f * float(kOffsets[chosen][1])};
}
