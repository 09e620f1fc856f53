/*
 * Finds discs of one chroma range inside a ring of another, working on the half-resolution grid of
 * the chroma planes. A detection empties the shared table HYPS, scans the rows so that runs of
 * centre colour grow an entry or start a new one, then filters the entries by symmetry and by
 * counting colours in a box. Survivors go to the engine in pixels, and a last loop turns them into
 * thousandths of the picture. The optional direction comes from a gradient histogram on the
 * full-resolution luma.
 */
#include "magic_carpet/src/vision1_roundel.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "magic_carpet/src/vision_tables.h"

RoundelHypothesis HYPS[ROUNDEL_MAX_HYPOTHESES];
int32_t n_hyps;

namespace
{

constexpr float kNoDirection = 360.0f;

bool in_range(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// Half-resolution view of the picture: chroma at (c, r), luma of the 2 x 2 block below it.
struct HalfPicture {
    const Vision1Picture &p;
    int32_t w2;
    int32_t h2;

    int32_t u(int32_t c, int32_t r) const { return p.uPixels[r * w2 + c]; }
    int32_t v(int32_t c, int32_t r) const { return p.vPixels[r * w2 + c]; }
    int32_t luma(int32_t c, int32_t r) const { return p.pixels[2 * r * p.width + 2 * c]; }
    // Sum of four samples, 0 to 1020, which is why thresholds for it carry a factor of 4.
    int32_t block_sum(int32_t c, int32_t r) const
    {
        const uint8_t *top = p.pixels + 2 * r * p.width + 2 * c;
        const uint8_t *bottom = top + p.width;
        return top[0] + top[1] + bottom[0] + bottom[1];
    }

    bool centre(int32_t c, int32_t r) const
    {
        return in_range(v(c, r), 141, 229) && in_range(u(c, r), 91, 149);
    }
    bool ring(int32_t c, int32_t r) const
    {
        // The limit on the sum keeps neutral pixels out: u = v = 128 passes both ranges, but 256
        // is not below 250.
        return in_range(u(c, r), 81, 149) && in_range(v(c, r), 41, 129) && u(c, r) + v(c, r) < 250;
    }
    bool colourless(int32_t c, int32_t r) const
    {
        return in_range(u(c, r), 101, 149) && in_range(v(c, r), 101, 149);
    }
    bool background(int32_t c, int32_t r, int32_t threshold) const
    {
        return colourless(c, r) && block_sum(c, r) > threshold;
    }
    bool final_ring(int32_t c, int32_t r) const
    {
        return in_range(u(c, r), 81, 149) && in_range(v(c, r), 41, 129) && u(c, r) + v(c, r) < 254;
    }
    bool final_centre(int32_t c, int32_t r) const
    {
        // Narrower than centre() in both planes, so some pixels that built a run count as neither
        // colour in the disc test.
        return in_range(u(c, r), 101, 139) && in_range(v(c, r), 146, 219);
    }
};

// A closed run of centre-colour pixels on row r.
struct Run {
    int32_t start;
    int32_t end;
    int32_t lumaSum;
};

int32_t square(int32_t value)
{
    return value * value;
}

// The newest hypothesis that takes the run grows by it; false when none does.
bool continue_hypothesis(const Run &run, int32_t r, int32_t c, int32_t *next)
{
    for (int32_t i = n_hyps - 1; i >= 0; --i) {
        RoundelHypothesis &h = HYPS[i];
        const int32_t ringMax = std::max(h.rightBackground - h.right, h.left - h.leftBackground);
        const int32_t radius = std::max((h.right - h.left + 1) / 2 + 1, 2);
        // The run must stay near the known extent, must not lie too far below the middle row, and
        // its centre must fall within the radius of the last accepted row. With left 40, right 49
        // and backgrounds at 29 and 60, ringMax is 11 and radius 6; a run 41 to 50 one row lower
        // fits 35 to 54 and gives 1 + 1 <= 36.
        if (run.start >= h.left - ringMax / 2 && run.end <= h.right + ringMax / 2 &&
            ringMax + (h.firstRow + h.lastRow) / 2 >= r &&
            square(r - h.lastRow) + square((h.left + h.right - run.start - run.end) / 2) <=
                square(radius)) {
            h.left = std::min(h.left, run.start);
            h.right = std::max(h.right, run.end);
            // firstRow is left alone. The scan then resumes beyond the stored right background,
            // unless c has already passed it, which skips the ring on this row.
            h.lastRow = r;
            *next = h.rightBackground >= c ? h.rightBackground + 2 : c + 1;
            return true;
        }
    }
    return false;
}

int32_t background_threshold(int32_t mean)
{
    // The steps meet without a jump: a mean of 110 gives 160 and 200 gives 250, before the factor
    // that matches block_sum. A mean of 130 yields 4 * 180 = 720.
    return 4 * (mean < 110 ? 160 : mean < 200 ? mean + 50 : 250);
}

// Right side of a new candidate: ring, then background. Returns the background column, or -1
// with *reached the column where the walk gave up. *threshold gets the background threshold.
int32_t right_side(const HalfPicture &pic, const Run &run, int32_t r, int32_t c, int32_t *reached,
                   int32_t *threshold)
{
    const int32_t length = run.end - run.start + 1;
    const int32_t w = run.end - run.start;
    const int32_t gap = 0.2 * w < 2 ? 2 : int32_t(0.2 * w);
    // For a run 40 to 49 the limits are 58, 70 and 80: the ring has to hold until 58 apart from
    // small gaps, is followed no further than 70, and background must appear before 80. Clamping
    // to the picture width keeps the reads on the row.
    const int32_t limit0 = std::min(pic.w2, int32_t(run.end + 0.8 * length + 1));
    const int32_t limit1 = std::min(pic.w2, run.end + 2 * length + 1);
    const int32_t limit2 = std::min(pic.w2, run.end + 3 * length + 1);
    int32_t col = c;
    for (int32_t holes = 0;; ++col) {
        *reached = col;
        if (col >= limit0)
            return -1;
        if (pic.ring(col, r))
            break;
        if (++holes >= gap)
            return -1;
    }
    for (int32_t holes = 0; col < limit1; ++col) {
        if (pic.ring(col, r))
            continue;
        if (col >= limit0 || ++holes >= gap)
            break;
    }
    *reached = col;
    if (col < limit0)
        return -1;
    int32_t sum = run.lumaSum;
    // run.lumaSum covers the run itself, so adding the columns up to col - 1 makes the divisor col
    // - run.start exact and at least 1.
    for (int32_t x = run.end + 1; x < col; ++x)
        sum += pic.luma(x, r);
    *threshold = background_threshold(sum / (col - run.start));
    for (; col < limit2; ++col) {
        *reached = col;
        if (pic.background(col, r, *threshold))
            return col;
    }
    return -1;
}

// Left side of a new candidate: ring, then background. Returns the background column or -1.
int32_t left_side(const HalfPicture &pic, const Run &run, int32_t r, int32_t threshold)
{
    const int32_t length = run.end - run.start + 1;
    const int32_t w = run.end - run.start;
    // More lenient than the right side: at least 3 holes are allowed, and the comparison with gap
    // is strict.
    const int32_t gap = 0.2 * w < 3 ? 3 : int32_t(0.2 * w);
    const int32_t limit0 = std::max(int32_t(run.start - 0.8 * length - 1), 0);
    const int32_t limit1 = std::max(run.start - 2 * length - 1, 0);
    const int32_t limit2 = std::max(run.start - 3 * length - 1, 0);
    int32_t col = run.start - 1;
    for (int32_t holes = 0;; --col) {
        // Checked before the pixel is read, because col is already -1 when the run starts at
        // column 0.
        if (col <= limit0)
            return -1;
        if (pic.ring(col, r))
            break;
        if (++holes > gap)
            return -1;
    }
    for (int32_t holes = 0; col > limit1; --col) {
        if (pic.ring(col, r))
            continue;
        if (col <= limit0 || ++holes > gap)
            break;
    }
    if (col > limit0)
        return -1;
    while (pic.colourless(col, r) && !pic.background(col, r, threshold)) {
        if (col <= limit2 + 1)
            return -1;
        --col;
    }
    return col;
}

// A run that no hypothesis takes may start one. Returns the next column to examine.
int32_t start_hypothesis(const HalfPicture &pic, const Run &run, int32_t r, int32_t c)
{
    // A full table refuses new entries, but existing ones still grow through continue_hypothesis.
    if (n_hyps >= ROUNDEL_MAX_HYPOTHESES)
        return c + 1;
    int32_t reached = c;
    int32_t threshold = 0;
    // The right side must come first, since it yields the threshold that left_side needs. On
    // failure the scan resumes after the column where the walk stopped.
    const int32_t rightBackground = right_side(pic, run, r, c, &reached, &threshold);
    if (rightBackground < 0)
        return reached + 1;
    const int32_t leftBackground = left_side(pic, run, r, threshold);
    if (leftBackground < 0)
        return rightBackground + 1;
    HYPS[n_hyps++] = {run.start, run.end, rightBackground, leftBackground, r, r};
    return rightBackground + 1;
}

void scan_rows(const HalfPicture &pic)
{
    for (int32_t r = 0; r < pic.h2; ++r) {
        bool open = false;
        Run run{};
        for (int32_t c = 0; c < pic.w2;) {
            if (pic.centre(c, r)) {
                if (!open)
                    run = {c, c, 0};
                open = true;
                run.end = c;
                run.lumaSum += pic.luma(c, r);
                ++c;
                continue;
            }
            if (!open) {
                ++c;
                continue;
            }
            // A run is handled only when a pixel of another colour closes it, so one that touches
            // the right edge of the picture is dropped.
            open = false;
            int32_t next = c + 1;
            if (!continue_hypothesis(run, r, c, &next))
                next = start_hypothesis(pic, run, r, c);
            c = next;
        }
    }
}

// Counts of the disc test over the box around a hypothesis.
struct DiscLimits {
    int32_t othersMax, ringMin, ringMax, insideMin, insideMax, outsideMax;
};

DiscLimits disc_limits(int32_t diameter, int32_t area)
{
    DiscLimits l{};
    if (diameter > 14) {
        l.othersMax = int32_t(0.15 * area);
        l.ringMin = int32_t(0.7 * area);
    } else {
        l.othersMax = int32_t(0.5 * area);
        l.ringMin = int32_t(0.45 * area);
    }
    l.ringMax = int32_t(0.95 * area);
    l.insideMax = int32_t(0.25 * area);
    l.insideMin = std::max(int32_t(0.06 * area), 1);
    // Less than one percent of the box; a box of up to 100 pixels tolerates no centre colour
    // outside the middle.
    l.outsideMax = (area - 1) / 100;
    return l;
}

// The box around the hypothesis must be mostly ring with the centre colour in its middle.
bool disc_test(const HalfPicture &pic, const RoundelHypothesis &h)
{
    const int32_t diameter = h.rightBackground - h.leftBackground + 1;
    // Backgrounds at 29 and 60 give a diameter of 32 and an inset of 4, so the box spans columns
    // 33 to 56. Its 24 columns set the height too, cut at the picture edges. With 24 rows the
    // middle part is 12 x 12 = 144 pixels, which equals insideMax.
    const int32_t inset = int32_t(0.15 * diameter);
    const int32_t x0 = h.leftBackground + inset;
    const int32_t x1 = h.rightBackground - inset;
    const int32_t bw = x1 - x0 + 1;
    const int32_t mid = (h.firstRow + h.lastRow) / 2;
    const int32_t y0 = std::max(mid - (bw - 1) / 2, 0);
    const int32_t y1 = std::min(mid + bw / 2, pic.h2 - 1);
    const int32_t bh = y1 - y0 + 1;
    const int32_t insetX = (bw + 1) / 4;
    const int32_t insetY = (bh + 1) / 4;
    const DiscLimits l = disc_limits(diameter, bw * bh);
    int32_t ring = 0, inside = 0, outside = 0, others = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            if (others > l.othersMax || ring > l.ringMax || inside > l.insideMax ||
                outside > l.outsideMax)
                return false;
            if (pic.final_ring(x, y)) {
                ++ring;
            } else if (pic.final_centre(x, y)) {
                const bool inner =
                    x >= x0 + insetX && x <= x1 - insetX && y >= y0 + insetY && y <= y1 - insetY;
                ++(inner ? inside : outside);
            } else {
                ++others;
            }
        }
    }
    return others <= l.othersMax && ring >= l.ringMin && inside >= l.insideMin;
}

bool symmetric_enough(const RoundelHypothesis &h)
{
    const int32_t extent = h.rightBackground - h.leftBackground;
    const int32_t asym = (h.left - h.leftBackground) - (h.rightBackground - h.right);
    return extent >= 7 && abs(asym) < int32_t(0.25 * extent);
}

void extend_upwards(const HalfPicture &pic, RoundelHypothesis *h)
{
    // Rows above the creating one may show centre colour without having had a usable ring.
    // Following the middle column adds them, which shifts the middle row that the disc test and
    // the reported centre use.
    const int32_t column = (h->left + h->right) / 2;
    while (h->firstRow > 0 && pic.centre(column, h->firstRow - 1))
        --h->firstRow;
}

// Pseudo-angle bin (0..255) of a strong gradient: its orientation modulo 180 degrees.
int32_t gradient_bin(int32_t gx, int32_t gy)
{
    const int32_t ax = abs(gx);
    const int32_t ay = abs(gy);
    if (ay > ax) {
        if ((gx < 0) != (gy < 0) || gx == 0)
            return 128 - int32_t(std::ceil(float(ax * 256) / float(ay) * 0.25f));
        // Same signs land above 128: gx = 50, gy = 100 gives 128 + 32 = 160, while opposite signs
        // mirror to 96.
        return 128 + (gx * 256 / gy) / 4;
    }
    if ((gx < 0) != (gy < 0) || gy == 0)
        return (ay * 256 / ax) / 4;
    // gy is not zero here, so the rounded-up term is at least 1 and the result never reaches 256.
    return 256 - int32_t(std::ceil(float(gy * 256) / float(gx) * 0.25f));
}

// atan of a ratio given as 1000 x slope, in degrees; `nearHorizontal` selects the ratio gx/gy.
float direction_from_slope(int64_t s, bool nearHorizontal)
{
    // The quotients stay within the 129 entries: s = -1000 falls through to -128 * s / 1000 = 128,
    // the entry for 45 degrees. With nearHorizontal set, s = 2000 reads entry 63, about 26.4
    // degrees, and returns about 63.6.
    const float *t = roundelAtanTable;
    if (nearHorizontal) {
        if (s >= 1000)
            return 90.0f - t[127999 / s];
        if (s < -1000)
            return t[-128000 / s] - 90.0f;
        if (s >= 0)
            return t[(128 * s - 1) / 1000];
        return -t[-128 * s / 1000];
    }
    if (s > 1000)
        return t[127999 / s];
    if (s <= -1000)
        return -t[-128000 / s];
    if (s > 0)
        return 90.0f - t[(128 * s - 1) / 1000];
    return t[-128 * s / 1000] - 90.0f;
}

} // namespace

extern "C" int32_t VIS1_CocardeEngine_init(RoundelEngine *engine)
{
    static bool ready = false;
    if (!ready) {
        const Vision1Picture &p = engine->picture;
        ready = p.pixels && p.vPixels && p.uPixels;
    }
    return ready ? 1 : 0;
}

extern "C" float cocarde_direction(const RoundelEngine *engine, const RoundelHypothesis *h)
{
    const Vision1Picture &p = engine->picture;
    // Coordinates double to full resolution. The margin is at least 1, which with the row bounds
    // below keeps the 3 x 3 gradient window inside the picture.
    const int32_t margin = int32_t((2 * (h->rightBackground - h->leftBackground) + 1) * 0.15 + 1.0);
    const int32_t x0 = 2 * h->leftBackground + margin;
    const int32_t x1 = 2 * h->rightBackground - margin;
    const int32_t span = x1 - x0 + 1;
    const int32_t centre = h->firstRow + h->lastRow;
    const int32_t y0 = std::max(centre - (span + 1) / 2, 1);
    const int32_t y1 = std::min(centre + span / 2, p.height - 2);

    int32_t bins[256] = {};
    int32_t peak = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t *above = p.pixels + (y - 1) * p.width;
        const uint8_t *row = above + p.width;
        const uint8_t *below = row + p.width;
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) -
                               (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
            const int32_t gy = (below[x - 1] + 2 * below[x] + below[x + 1]) -
                               (above[x - 1] + 2 * above[x] + above[x + 1]);
            if (abs(gx) <= 80 && abs(gy) <= 80)
                continue;
            const int32_t bin = gradient_bin(gx, gy);
            if (++bins[bin] > bins[peak])
                peak = bin;
        }
    }

    // In bins 64 to 191 |gy| is at least |gx|, so gx/gy stays small. Elsewhere the table is read
    // 128 bins away, a quarter turn, and negated, which gives gy/gx instead and avoids ratios that
    // grow without bound.
    const bool nearHorizontal = peak >= 64 && peak <= 191;
    int64_t count = 0;
    int64_t weighted = 0;
    // The window of 61 bins wraps around, since bins 255 and 0 are neighbouring directions.
    for (int32_t k = peak - 30; k <= peak + 30; ++k) {
        const int32_t b = k & 255;
        const int32_t slope =
            nearHorizontal ? roundelSlopeTable[b] : -roundelSlopeTable[(b + 128) & 255];
        count += bins[b];
        weighted += int64_t(bins[b]) * slope;
    }
    // Also keeps the division below from a zero count.
    if (count < 11)
        return kNoDirection;
    return direction_from_slope(weighted / count, nearHorizontal);
}

extern "C" void VIS1_CocardeEngine_detect(RoundelEngine *engine, int32_t withDirection)
{
    const Vision1Picture &p = engine->picture;
    if (!p.pixels || !p.uPixels || !p.vPixels)
        return;
    const HalfPicture pic{p, p.width / 2, p.height / 2};
    n_hyps = 0;
    scan_rows(pic);

    int32_t kept = 0;
    // Entries are in scan order, so if more than ten would pass, those created on the upper rows
    // win.
    for (int32_t i = 0; i < n_hyps && kept < ROUNDEL_MAX_ROUNDELS; ++i) {
        RoundelHypothesis &h = HYPS[i];
        if (!symmetric_enough(h))
            continue;
        extend_upwards(pic, &h);
        if (!disc_test(pic, h))
            continue;
        const int32_t extent = h.rightBackground - h.leftBackground;
        engine->roundelSize[kept] = {2 * extent, 2 * extent};
        engine->roundelCenter[kept] = {h.left + h.right, h.firstRow + h.lastRow};
        if (withDirection == 1)
            engine->roundelDirection[kept].degrees = cocarde_direction(engine, &h);
        ++kept;
    }

    engine->roundelCount = kept;
    const uint32_t w = uint32_t(p.width);
    const uint32_t hgt = uint32_t(p.height);
    for (int32_t k = 0; k < kept; ++k) {
        RoundelPoint &c = engine->roundelCenter[k];
        RoundelExtent &s = engine->roundelSize[k];
        // A centre x of 89 in a picture 320 wide becomes 89000 / 320 = 278.
        c = {int32_t(1000u * uint32_t(c.x) / w), int32_t(1000u * uint32_t(c.y) / hgt)};
        s = {int32_t(1000u * uint32_t(s.a) / hgt), int32_t(1000u * uint32_t(s.b) / w)};
    }
}
