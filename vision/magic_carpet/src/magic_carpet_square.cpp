/*
 * Looks for a square pattern around one scan point, using the stored edge magnitudes and
 * directions. A direction histogram gives two nearly perpendicular slopes, line profiles along
 * them give two sides per direction, and the intersections give ordered corners whose side ratio
 * is tested last. The stages pass results on through the pattern record at index count, so they
 * must run as direction, side, corner with scan point, window and count unchanged. The side stage
 * reads magnitudes relying on the direction stage's check that the window lies inside the picture.
 */
#include "magic_carpet/src/magic_carpet_square.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace
{

constexpr float kSquarePi = 3.1415927f;
constexpr float kSquareHalfPi = 1.5707964f;
constexpr int32_t kBins = 90;

// Nothing here advances count, so another attempt at the same count overwrites the record.
DetectedPattern &current(MagicCarpetInternal *internal)
{
    return internal->patterns[internal->count];
}

// The window around the scan point: N = 2h + 1 pixels a side.
struct Window {
    int32_t x0, y0, x1, y1, h, n;
};

Window window_of(const MagicCarpetInternal *internal)
{
    const int32_t h = internal->halfWindow;
    return {internal->scanX - h,
            internal->scanY - h,
            internal->scanX + h,
            internal->scanY + h,
            h,
            2 * h + 1};
}

// Decides how a line is stored: steep as x = y / m + b, otherwise y = m * x + b. This keeps
// near-vertical lines finite, and the profile, offset, spacing and intersection code must all
// agree on it.
bool steep(float slope)
{
    return fabsf(slope) >= 1.0f;
}

// Mean bin of the cluster around the heaviest bin, as an angle; the cluster is cleared.
float take_peak(uint32_t histogram[kBins])
{
    int32_t peak = 0;
    for (int32_t b = 1; b < kBins; ++b)
        if (histogram[b] > histogram[peak])
            peak = b;
    int64_t weight = 0;
    int64_t moment = 0;
    // k stays unwrapped in the moment so that a cluster across the seam averages correctly: equal
    // weights in bins 88 and 2, peak at 2, count as -2 and 2 and give mean 0, not 45.
    for (int32_t k = peak - 11; k <= peak + 11; ++k) {
        uint32_t &bin = histogram[(k + kBins) % kBins];
        weight += bin;
        moment += int64_t(bin) * k;
        bin = 0;
    }
    float mean = float(moment) / float(weight);
    if (mean < 0.0f)
        mean += 90.0f;
    else if (mean >= 90.0f)
        mean -= 90.0f;
    // Inverts the binning of the direction stage: bin 45 is angle 0, bin 0 is -pi / 2.
    return (mean / 90.0f - 0.5f) * kSquarePi;
}

// Line profile of the window's magnitude along slope m; returns the number of lines.
int32_t line_profile(MagicCarpetInternal *internal, const Window &w, float m)
{
    int32_t *offset = internal->lineB;
    int32_t *along = internal->lineA;
    const int32_t last = w.n - 1;
    const bool isSteep = steep(m);
    // Walking a non-negative m from the far end keeps the shifts at or below 0 for either sign. A
    // line's number is thus its position on the edge where i is 0: bottom for m >= 1, right for 0
    // <= m < 1, left for -1 < m < 0, top otherwise.
    for (int32_t i = 0; i < w.n; ++i) {
        const bool reversed = m >= 0.0f;
        const int32_t s = reversed ? 2 * w.h - i : i;
        if (isSteep) {
            along[i] = reversed ? int32_t(float(s - 2 * w.h) / m) : int32_t(float(i) / m);
            offset[i] = s;
        } else {
            along[i] = s;
            offset[i] = reversed ? int32_t(m * float(s - 2 * w.h)) : int32_t(m * float(i));
        }
    }
    const int32_t *shift = isSteep ? along : offset;
    const int32_t lines = w.n - shift[last];
    const uint16_t *mag = internal->magnitude;
    const int32_t stride = internal->width;
    for (int32_t line = 0; line < lines; ++line) {
        int32_t sum = 0;
        for (int32_t i = 0; i < w.n; ++i) {
            const int32_t moved = line + shift[i];
            if (moved < 0 || moved > last)
                continue;
            const int32_t x = isSteep ? w.x0 + moved : w.x0 + along[i];
            const int32_t y = isSteep ? w.y0 + offset[i] : w.y0 + moved;
            sum += mag[y * stride + x];
        }
        internal->lineProfile[line] = sum;
    }
    return lines;
}

struct Peaks {
    int32_t position[4];
    bool valid[4];
};

// Picks peaks in falling order of strength and blanks about lo / 2 lines around each, so one thick
// edge does not take several places. The profile is consumed. Once a peak is 500 or less, the
// later ones are invalid too.
Peaks profile_peaks(int32_t *profile, int32_t lines, int32_t lo)
{
    Peaks peaks{};
    for (int32_t k = 0; k < 4; ++k) {
        int32_t best = 0;
        for (int32_t l = 1; l < lines; ++l)
            if (profile[l] > profile[best])
                best = l;
        peaks.position[k] = best;
        peaks.valid[k] = profile[best] > 500;
        if (!peaks.valid[k])
            continue;
        for (int32_t l = std::max(best - lo / 2, 0); l < std::min(best + lo / 2, lines); ++l)
            profile[l] = 0;
    }
    return peaks;
}

struct Pair {
    int32_t i, j, distance;
};

// The pairs of valid peaks in the order j = 1..3, i = 0..j - 1, spaced within [lo, hi].
int32_t peak_pairs(const Peaks &peaks, uint32_t lo, uint32_t hi, Pair out[6])
{
    int32_t count = 0;
    for (int32_t j = 1; j < 4; ++j)
        for (int32_t i = 0; i < j; ++i) {
            if (!peaks.valid[i] || !peaks.valid[j])
                continue;
            const int32_t d = abs(peaks.position[i] - peaks.position[j]);
            if (uint32_t(d) >= lo && uint32_t(d) <= hi)
                out[count++] = {i, j, d};
        }
    return count;
}

// The two sides of a pair moved inward by at most one pixel: (from p_j, from p_i).
void side_positions(const Peaks &peaks, const Pair &pair, int32_t *a, int32_t *b)
{
    // Truncation leaves the smaller position alone and takes one off the larger: 10 and 40 become
    // 10 and 39.
    const int32_t pj = peaks.position[pair.j];
    const int32_t pi = peaks.position[pair.i];
    const bool jLarger = pj > pi;
    *a = jLarger ? int32_t(float(pj) - 0.85f) : int32_t(float(pj) + 0.85f);
    *b = jLarger ? int32_t(float(pi) + 0.85f) : int32_t(float(pi) - 0.85f);
}

// Puts the line through its pixel on the edge where line_profile numbered it. With m = 0.5, x1 =
// 120, y0 = 60 and p = 10, b is 70 - 60 = 10.
float line_offset(float m, int32_t p, const Window &w)
{
    if (m >= 1.0f)
        return float(w.x0 + p) - float(w.y1) / m;
    if (m >= 0.0f)
        return float(w.y0 + p) - m * float(w.x1);
    if (m > -1.0f)
        return float(w.y0 + p) - m * float(w.x0);
    return float(w.x0 + p) - float(w.y0) / m;
}

// Peaks are spaced along a row or column, not across the lines, so the size is stretched: 60 at
// angle pi / 3 is steep and gives 60 / 0.866, about 69.3.
double expected_spacing(float slope, float angle, int32_t size)
{
    return steep(slope) ? size / fabs(sin(double(angle))) : size / fabs(cos(double(angle)));
}

// Intersection of line a (direction 1) with line b (direction 2).
Vect2f intersect(float ma, float ba, float mb, float bb)
{
    // Each branch equates the two line forms that steep selects. The denominators stay clear of 0
    // because the accepted directions are within pi / 12 of perpendicular.
    Vect2f c{};
    if (steep(ma) && steep(mb)) {
        c.y = (bb - ba) / (1.0f / ma - 1.0f / mb);
        c.x = ba + c.y / ma;
    } else if (steep(ma)) {
        c.x = (bb + ma * ba) / (ma - mb);
        c.y = bb + mb * c.x;
    } else if (steep(mb)) {
        c.x = (ba + mb * bb) / (mb - ma);
        c.y = ba + ma * c.x;
    } else {
        c.x = (bb - ba) / (ma - mb);
        c.y = ba + ma * c.x;
    }
    return c;
}

} // namespace

extern "C" int32_t VIS2_impact_inside_pattern(const MagicCarpetInternal *internal)
{
    const int32_t i = internal->scanY * internal->width + internal->scanX;
    return internal->colorDistance[i] >= internal->color_low_threshold_L1;
}

extern "C" int32_t VIS2_pattern_direction_detection(MagicCarpetInternal *internal)
{
    const Window w = window_of(internal);
    if (w.x0 < 0 || w.y0 < 0 || w.x1 >= internal->width || w.y1 >= internal->height)
        return 0;
    uint32_t histogram[kBins] = {};
    for (int32_t y = w.y0; y <= w.y1; ++y)
        for (int32_t x = w.x0; x <= w.x1; ++x) {
            const int32_t i = y * internal->width + x;
            const uint16_t magnitude = internal->magnitude[i];
            if (!magnitude)
                continue;
            // A direction of pi / 2 can land on bin 90, one past the end, so the index is capped
            // at 89.
            const int32_t bin =
                int32_t((internal->direction[i] + kSquareHalfPi) * 90.0f / kSquarePi);
            histogram[std::min(bin, kBins - 1)] += magnitude;
        }
    float angles[3];
    // Each call clears the cluster it returns, so the next call finds the next heaviest one.
    for (float &a : angles)
        a = take_peak(histogram);

    const int32_t pairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};
    // Near-parallel directions differ by about 0 or about pi, and both score about pi / 2. A
    // cluster without weight gives NaN, which fails the comparison, so its pairs are not chosen.
    float best = 2.0f * kSquarePi;
    int32_t chosen = 0;
    for (int32_t k = 0; k < 3; ++k) {
        const float deviation =
            fabsf(fabsf(angles[pairs[k][0]] - angles[pairs[k][1]]) - kSquareHalfPi);
        if (deviation < best) {
            best = deviation;
            chosen = k;
        }
    }
    if (best > 0.2617994f)
        return 0;
    DetectedPattern &p = current(internal);
    const float a1 = angles[pairs[chosen][0]];
    const float a2 = angles[pairs[chosen][1]];
    p.slope[0] = -tanf(a1);
    p.slope[1] = -tanf(a2);
    p.angle[0] = a1;
    p.angle[1] = a2;
    p.headingCandidate[0] = fabsf(a1) < fabsf(a2) ? a1 : a2;
    return 1;
}

extern "C" int32_t VIS2_pattern_side_detection(MagicCarpetInternal *internal)
{
    const Window w = window_of(internal);
    if (w.n > MC_LINE_TABLE)
        return 0;
    DetectedPattern &p = current(internal);
    const int32_t size = internal->patternSize;
    const double d1 = expected_spacing(p.slope[0], p.angle[0], size);
    const double d2 = expected_spacing(p.slope[1], p.angle[1], size);
    // Size 50 with upright sides gives spacing 50 and accepts peak distances from 40 to 65.
    const int32_t spacing = int32_t(double(int32_t(d1)) + d2) / 2;
    const uint32_t lo = uint32_t(0.8f * float(spacing));
    const uint32_t hi = uint32_t(1.3f * float(spacing) + 0.5f);

    Peaks peaks[2];
    // Both directions share lineProfile, so the peaks must be taken before the next profile
    // overwrites it.
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t lines = line_profile(internal, w, p.slope[k]);
        peaks[k] = profile_peaks(internal->lineProfile, lines, int32_t(lo));
    }
    Pair first[6], second[6];
    const int32_t n1 = peak_pairs(peaks[0], lo, hi, first);
    const int32_t n2 = peak_pairs(peaks[1], lo, hi, second);
    // The first combination with similar spacings wins. Pairs of stronger peaks tend to come early
    // because peaks are ranked by strength.
    for (int32_t a = 0; a < n1; ++a)
        for (int32_t b = 0; b < n2; ++b) {
            const float da = float(first[a].distance);
            const float db = float(second[b].distance);
            if (db < 0.85f * da || db > 1.18f * da)
                continue;
            int32_t pa, pb, qa, qb;
            side_positions(peaks[0], first[a], &pa, &pb);
            side_positions(peaks[1], second[b], &qa, &qb);
            p.lineOffset[0] = line_offset(p.slope[0], pa, w);
            p.lineOffset[1] = line_offset(p.slope[0], pb, w);
            p.lineOffset[2] = line_offset(p.slope[1], qa, w);
            p.lineOffset[3] = line_offset(p.slope[1], qb, w);
            return 1;
        }
    return 0;
}

extern "C" int32_t VIS2_pattern_corner_detection(MagicCarpetInternal *internal)
{
    DetectedPattern &p = current(internal);
    const float m1 = p.slope[0];
    const float m2 = p.slope[1];
    const float *b = p.lineOffset;
    auto corner = [&](int32_t l1, int32_t l2) { return intersect(m1, b[l1], m2, b[l2]); };
    // L1, L2 of direction 1 are offsets 0, 1; L3, L4 of direction 2 are offsets 2, 3.
    if (!steep(m1) && steep(m2)) {
        // In both orders neighbouring corners share a line, so the corners run round the outline.
        // If just one direction is steep, side 0 lies along the other one.
        p.corner[0] = corner(0, 2);
        p.corner[1] = corner(0, 3);
        p.corner[2] = corner(1, 3);
        p.corner[3] = corner(1, 2);
    } else {
        p.corner[0] = corner(0, 2);
        p.corner[1] = corner(1, 2);
        p.corner[2] = corner(1, 3);
        p.corner[3] = corner(0, 3);
    }
    Vect2f *c = p.corner;
    // With y pointing down, a negative cross product means counter-clockwise. Swapping 0 with 3
    // and 1 with 2 reverses the turn and keeps side 0 along the same direction.
    if ((c[1].x - c[0].x) * (c[3].y - c[0].y) - (c[1].y - c[0].y) * (c[3].x - c[0].x) < 0.0f) {
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    }
    // Written as a negated range test so that a NaN coordinate is rejected as well.
    for (int32_t k = 0; k < 4; ++k)
        if (!(c[k].x >= 0.0f && c[k].x <= float(internal->width - 1) && c[k].y >= 0.0f &&
              c[k].y <= float(internal->height - 1)))
            return 0;
    return 1;
}

extern "C" int32_t VIS2_pattern_detection(MagicCarpetInternal *internal, DetectionEngine *)
{
    if (!VIS2_pattern_direction_detection(internal) || !VIS2_pattern_side_detection(internal) ||
        !VIS2_pattern_corner_detection(internal))
        return 0;
    DetectedPattern &p = current(internal);
    const Vect2f *c = p.corner;
    const double side1 = hypot(double(c[1].x - c[0].x), double(c[1].y - c[0].y));
    const double side2 = hypot(double(c[2].x - c[1].x), double(c[2].y - c[1].y));
    p.side[0] = float(side1);
    p.side[1] = float(side2);
    if (p.side[1] == 0.0f)
        return 0;
    const float ratio = p.side[0] / p.side[1];
    // Both limits are exclusive and mirror each other (1 / 0.8 = 1.25): sides 45 and 50 pass with
    // 0.9, 40 and 52 fail with 0.77.
    return double(ratio) > 0.8 && ratio < 1.25f;
}
