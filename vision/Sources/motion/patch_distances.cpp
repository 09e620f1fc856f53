/*
 * Scores how well a stored patch matches a picture position and refines such matches. Differences
 * and squared differences are better when smaller, while the correlation scores are better when
 * larger, so the two kinds cannot share a comparison. The box-filtered functions expect a template
 * that was box-filtered as well, such as the one VIS2_Blurry_Copy writes. Only the 14 x 14 search
 * changes a tracker; the others return their results through the return value or output pointers.
 */
#include "motion/patch_distances.h"

#include <algorithm>
#include <cstdlib>

#include "motion/half_pixel.h"
#include "motion/luma_access.h"

namespace
{

// The largest sum for 14 * 14 = 196 samples of 0 to 255: 12744900, which fits in 32 bits.
constexpr int32_t kWorstDist2 = 196 * 255 * 255;

int32_t box(const PyramidLevel *picture, int32_t x, int32_t y)
{
    return vis2_box_sum(picture, x, y) / 9;
}

// The 7 x 7 samples of a position, luma or box-filtered.
template <typename Sample> void patch_of(Vect2i p, int32_t *out, Sample sample)
{
    // Row-major with the position itself at index 24; templates must use the same layout.
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            out[7 * r + c] = sample(p.x + c - 3, p.y + r - 3);
}

int32_t correlation(const int32_t *t, const int32_t *p)
{
    int32_t st = 0, sp = 0;
    for (int32_t k = 0; k < 49; k++) {
        st += t[k];
        sp += p[k];
    }
    // The means are truncated to integers, so the deviations need not sum to exactly zero.
    const int32_t mt = st / 49, mp = sp / 49;
    int32_t cross = 0, vt = 0, vp = 0;
    for (int32_t k = 0; k < 49; k++) {
        cross += (t[k] - mt) * (p[k] - mp);
        vt += (t[k] - mt) * (t[k] - mt);
        vp += (p[k] - mp) * (p[k] - mp);
    }
    // A flat patch has no variance, and the division below would be by zero.
    if (vt == 0 || vp == 0)
        return 0;
    // cross squared and vt * vp leave 32 bits.
    const float c = float(cross);
    // Squaring drops the sign, so an inverted patch scores as high as a matching one: deviations
    // of -2 times the template's give 4V * V / (V * 4V) = 1, hence 255.
    return int32_t(c * c / (float(vt) * float(vp)) * 255.0f);
}

} // namespace

int32_t VIS2_blurry_sad(const PyramidLevel *picture, const int32_t *templ, Vect2i position)
{
    int32_t s = 0;
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            s += std::abs(templ[7 * r + c] - box(picture, position.x + c - 3, position.y + r - 3));
    return s;
}

int32_t VIS2_ncc(const PyramidLevel *picture, const int32_t *templ, Vect2i position)
{
    int32_t p[49];
    patch_of(position, p, [&](int32_t x, int32_t y) { return vis2_luma(picture, x, y); });
    return correlation(templ, p);
}

int32_t VIS2_blurry_ncc(const PyramidLevel *picture, const int32_t *templ, Vect2i position)
{
    int32_t p[49];
    patch_of(position, p, [&](int32_t x, int32_t y) { return box(picture, x, y); });
    return correlation(templ, p);
}

int32_t VIS2_dist2(const PyramidLevel *picture, const int32_t *bigTemplate, Vect2i position)
{
    int32_t s = 0;
    for (int32_t r = 0; r < 14; r++)
        for (int32_t c = 0; c < 14; c++) {
            const int32_t e = bigTemplate[14 * r + c] -
                              vis2_luma(picture, position.x + c - 6, position.y + r - 7);
            s += e * e;
        }
    return s;
}

void VIS2_Blurry_Copy(const PyramidLevel *picture, int32_t *out, Vect2i position, int32_t *midRange,
                      int32_t *range)
{
    patch_of(position, out, [&](int32_t x, int32_t y) { return box(picture, x, y); });
    const auto [lo, hi] = std::minmax_element(out, out + 49);
    // For samples between 0 and 1000 neither limit changes anything. Extremes of 40 and 91 give a
    // mid-range of 65 and a range of 51.
    const int32_t mn = std::min(1000, *lo), mx = std::max(0, *hi);
    *midRange = (mn + mx) >> 1;
    *range = mx - mn;
}

int32_t VIS2_Copy_Patch2(const PyramidLevel *picture, int32_t *out, Vect2i position)
{
    for (int32_t r = 0; r < 14; r++)
        for (int32_t c = 0; c < 14; c++)
            out[14 * r + c] = vis2_luma(picture, position.x + c - 6, position.y + r - 6);
    return 1;
}

int32_t VIS2_Search_Patch2(CornerTracker *tracker, Vect2i position, const PyramidLevel *picture)
{
    int32_t best = kWorstDist2;
    Vect2i bestPos = position;
    for (int32_t dy = -1; dy <= 1; dy++)
        for (int32_t dx = -1; dx <= 1; dx++) {
            const Vect2i q{position.x + dx, position.y + dy};
            const int32_t d = VIS2_dist2(picture, tracker->bigTemplate, q);
            // The strict comparison keeps the first of equal candidates, scanning row by row from
            // the upper left. If none beats the starting bound, the given position stays.
            if (d < best) {
                best = d;
                bestPos = q;
            }
        }
    tracker->positions[0] = bestPos;
    // Whole pixels only; a fraction from an earlier refinement is overwritten.
    tracker->subpixel[0] = Vect2f{float(bestPos.x), float(bestPos.y)};
    tracker->level = picture->level;
    return 1;
}

void VIS2_Corner_Search_Subpixel_Blurry(const PyramidLevel *picture, const int32_t *templ,
                                        Vect2i position, int32_t *distance, Vect2f *offset)
{
    // One sample more on each side than the 7 x 7 template, with the position at grid[4][4].
    int32_t grid[9][9];
    for (int32_t r = 0; r < 9; r++)
        for (int32_t c = 0; c < 9; c++)
            grid[r][c] = vis2_box_sum(picture, position.x + c - 4, position.y + r - 4);
    // Box sums are nine times the filtered samples, so the incoming distance is raised to that
    // scale and brought back afterwards, truncated: 200 enters as 1800, and a refined 1705 returns
    // as 189. The caller must therefore set *distance beforehand.
    int32_t d = 9 * *distance;
    vis2_half_pixel_refine(grid, templ, 9, 1, &d, offset);
    *distance = d / 9;
}

void VIS2_Quadric_Fit(const void *, const int32_t *z, Vect2f *offset, int32_t *value)
{
    const auto at = [&](int32_t r, int32_t c) { return z[3 * r + c]; };
    int32_t ax = 0, by = 0, col0 = 0, col2 = 0, row0 = 0, row2 = 0;
    for (int32_t k = 0; k < 3; k++) {
        // Second differences summed over the three rows give the curvature in x; the next
        // statement does the same for y over the columns.
        ax += at(k, 0) - 2 * at(k, 1) + at(k, 2);
        by += at(0, k) - 2 * at(1, k) + at(2, k);
        col0 += at(k, 0);
        col2 += at(k, 2);
        row0 += at(0, k);
        row2 += at(2, k);
    }
    const int32_t P = 3 * ax, Q = 3 * by;
    const int32_t C = 5 * (at(0, 0) - at(0, 2) - at(2, 0) + at(2, 2));
    const int32_t Dx = 3 * (col2 - col0), Ey = 3 * (row2 - row0);
    const int32_t K = 2 * (5 * at(1, 1) + 2 * (at(0, 1) + at(1, 0) + at(1, 2) + at(2, 1)) -
                           (at(0, 0) + at(0, 2) + at(2, 0) + at(2, 2)));
    // Products of scores of SAD size leave 32 bits.
    const int64_t det = 12 * int64_t(ax) * Q - int64_t(C) * C;
    // A negative curvature in x or y, or a zero determinant as from a flat grid, falls through to
    // the centre.
    if (det != 0 && P >= 0 && Q >= 0) {
        const float den = float(det);
        // Solves 2Px + Cy + Dx = 0 and Cx + 2Qy + Ey = 0. Rows (5, 2, 3), (4, 1, 2), (5, 2, 3)
        // give P = 36, Q = 18, C = 0, Dx = -18, Ey = 0 and det = 2592, so x = 648 / 2592 = 0.25
        // and y = 0.
        const float x = float(int64_t(C) * Ey - 2 * int64_t(Q) * Dx) / den;
        const float y = float(int64_t(C) * Dx - 2 * int64_t(P) * Ey) / den;
        *offset = Vect2f{x, y};
        *value = int32_t(float(P) * x * x + float(Q) * y * y + float(C) * x * y + float(Dx) * x +
                         float(Ey) * y + float(K));
        return;
    }
    *offset = Vect2f{0.0f, 0.0f};
    *value = at(1, 1);
}
