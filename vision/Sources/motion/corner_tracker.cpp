/*
 * Follows a floor corner by matching its 7 x 7 luma template near a predicted position.
 * VIS2_Tracker_Init_Corner picks a corner and stores the template; VIS2_CornerTracker_CornerSearch
 * then compares it with candidates ordered by distance, looks around the promising ones, and
 * refines the best to a fraction of a pixel. VIS2_Tracker_Verify_Position afterwards hands a
 * corner that has left its cell to the neighbouring tracker. Searches share the global spos and
 * distanceMemo, so they must run one at a time.
 */
#include "motion/corner_tracker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "motion/half_pixel.h"
#include "motion/luma_access.h"
#include "motion/patch_structure.h"

// Indexed by column offset first, then row offset, from the search centre; -1 means not computed
// yet, which no real distance can be.
int32_t distanceMemo[53][53];

namespace
{

constexpr int32_t kBorder = 4;         // candidates lie in [4, w - 5] x [4, h - 5]
constexpr int32_t kBudget = 2001;      // candidate distances computed per search
// Distances are sums over 49 pixels: 2400 is about 49 luma steps per pixel, 1200 about 24, 900
// about 18 and 549 about 11.
constexpr int32_t kInitialBest = 2400; // distance to beat
constexpr int32_t kGoodMatch = 549;    // ends the search; final acceptance bound
constexpr int32_t kRefineBound = 1200; // candidates below get their 8 neighbours evaluated
constexpr int32_t kPreAccept = 900;    // the best must be below before the refinement
constexpr int32_t kContrast = 60;      // minimum luma range of a template
constexpr int32_t kStructureTests = 8; // later candidates skip the structure test
constexpr int32_t kExclusion = 3;      // Chebyshev radius around locked neighbours
// Ordered candidates lie within 23 of the centre and their neighbours within 24, so the shifted
// indexes run from 1 to 49 and stay inside the 53 entries. Widening the rings kept by the ordered
// query needs a larger memo.
constexpr int32_t kMemoCentre = 25;

// The memo entries the last search wrote (every other one is -1), so that the next search
// clears only those; -1 until the first clearing.
uint16_t memoWritten[sizeof distanceMemo / sizeof distanceMemo[0][0]];
int32_t memoWrittenCount = -1;

void clear_memo()
{
    int32_t *entries = &distanceMemo[0][0];
    // Filling with 0xff bytes sets each 32-bit entry to -1. Later calls undo the recorded writes
    // instead of clearing all 2809 entries.
    if (memoWrittenCount < 0)
        std::memset(distanceMemo, 0xff, sizeof(distanceMemo));
    else
        for (int32_t k = 0; k < memoWrittenCount; k++)
            entries[memoWritten[k]] = -1;
    memoWrittenCount = 0;
}

constexpr Vect2i kNeighbourSteps[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                       {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

int32_t chebyshev(Vect2i a, Vect2i b)
{
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

// The distance at a position of the search, from the memo or computed and stored.
struct Search {
    const PyramidLevel *picture;
    const int32_t *templ;
    Vect2i centre;
    int32_t best = kInitialBest;
    Vect2i bestPos;
    int32_t budget = kBudget;

    int32_t &memo(Vect2i q) const
    {
        return distanceMemo[q.x - centre.x + kMemoCentre][q.y - centre.y + kMemoCentre];
    }
    int32_t evaluate(Vect2i q)
    {
        const int32_t d = VIS2_dist(picture, templ, q);
        // Called only where the memo holds -1: each entry is recorded once.
        int32_t &entry = memo(q);
        entry = d;
        memoWritten[memoWrittenCount++] = uint16_t(&entry - &distanceMemo[0][0]);
        // The comparison is strict, so among equal distances the one evaluated first is kept.
        if (d < best) {
            best = d;
            bestPos = q;
            // A zero budget stops the candidate loop, but the neighbours of the current candidate
            // are still evaluated and may improve the match.
            if (d <= kGoodMatch)
                budget = 0;
        }
        return d;
    }
};

} // namespace

void VIS2_Vision_Copy(const PyramidLevel *picture, int32_t *out, Vect2i position, int32_t *midRange,
                      int32_t *range)
{
    // 1000 lies above any 8-bit luma, so the first sample replaces it. Extremes of 40 and 121 give
    // a middle of 80 and a range of 81.
    int32_t lo = 1000, hi = 0;
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++) {
            const int32_t v = vis2_luma(picture, position.x + c - 3, position.y + r - 3);
            out[7 * r + c] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    *midRange = (lo + hi) >> 1;
    *range = hi - lo;
}

// The patch is written to templ before it is judged, so a rejected position still overwrites the
// template.
int32_t VIS2_Copy_Patch(const PyramidLevel *picture, int32_t *templ, Vect2i position,
                        int32_t *attempts)
{
    int32_t mid, range;
    VIS2_Vision_Copy(picture, templ, position, &mid, &range);
    // Flat patches are turned away before the counter moves, so they do not use up structure
    // tests.
    if (range < kContrast)
        return 0;
    // Attempts 1 to 8 must pass the structure test; from the ninth on, contrast alone is enough.
    if (++*attempts > kStructureTests)
        return 1;
    return vis2_patch_has_structure(templ, mid) ? 1 : 0;
}

int32_t VIS2_Tracker_isPositionExcluded(const CornerTracker *tracker, Vect2i position)
{
    for (const int32_t n : tracker->neighbours) {
        if (n < 0)
            continue;
        const CornerTracker &other = tracker->gang->trackers[n];
        // Two trackers are thus kept from starting on the same corner: around a neighbour locked
        // at (50, 50), positions 47 to 53 in both directions are refused.
        if (other.locked && chebyshev(other.positions[0], position) <= kExclusion)
            return 1;
    }
    return 0;
}

int32_t VIS2_Tracker_Init_Corner(CornerTracker *tracker, const TrackWindow *cell,
                                 const CornerList *list, const PyramidLevel *picture)
{
    int32_t n = 0;
    VIS2_Get_Positions(list, cell, picture->level, &n);
    if (n == 0)
        return 0;
    tracker->patchAttempts = 0;
    // The first acceptable candidate wins, in the bottom-row-first order of the query. The locked
    // flag is not set here.
    for (int32_t k = 0; k < n; k++) {
        const Vect2i q = spos[k];
        if (VIS2_Tracker_isPositionExcluded(tracker, q))
            continue;
        if (VIS2_Copy_Patch(picture, tracker->templ, q, &tracker->patchAttempts)) {
            tracker->positions[0] = q;
            tracker->subpixel[0] = Vect2f{float(q.x), float(q.y)};
            tracker->level = picture->level;
            return 1;
        }
    }
    return 0;
}

int32_t VIS2_CornerTracker_CornerSearch(CornerTracker *tracker, const PositionPredictor *predictor,
                                        const CornerList *list, const PyramidLevel *picture)
{
    const int32_t w = picture->width, h = picture->height;
    // The prediction may lie outside the candidate range: its patches must stay in the picture.
    const Vect2i p{std::clamp(tracker->positions[0].x, kBorder, w - 1 - kBorder),
                   std::clamp(tracker->positions[0].y, kBorder, h - 1 - kBorder)};
    const int32_t r = predictor->searchRadius;
    const TrackWindow window{std::max(p.x - r, kBorder), std::min(p.x + r, w - 1 - kBorder),
                             std::max(p.y - r, kBorder), std::min(p.y + r, h - 1 - kBorder)};
    int32_t count = 0;
    // A cleared flag leaves the prediction out of this one search and is set again for the next.
    if (tracker->seedPrediction)
        spos[count++] = p;
    else
        tracker->seedPrediction = 1;
    // The query is centred on the same clamped p as the memo; a different centre would break the
    // index range of the memo.
    VIS2_Get_Ordered_Positions(list, p, &window, picture->level, &count);
    clear_memo();
    if (count == 0)
        return 0;

    Search s{picture, tracker->templ, p, kInitialBest, p, kBudget};
    for (int32_t k = 0; k < count && s.budget > 0; k++) {
        const Vect2i q = spos[k];
        // A candidate already evaluated as a neighbour of an earlier one comes from the memo and
        // costs no budget. Neighbour evaluations are not charged either.
        int32_t d = s.memo(q);
        if (d == -1) {
            s.budget--;
            d = s.evaluate(q);
        }
        if (d >= kRefineBound)
            continue;
        for (const Vect2i step : kNeighbourSteps) {
            const Vect2i n{q.x + step.x, q.y + step.y};
            if (s.memo(n) == -1)
                s.evaluate(n);
        }
    }
    if (s.best >= kPreAccept)
        return 0;

    // Position and distance are stored before the final test, so they change even when the search
    // then returns 0. After a failure at the earlier bound, positions[0] still holds the
    // prediction.
    tracker->positions[0] = s.bestPos;
    tracker->bestSad = s.best;
    Vect2f offset{0.0f, 0.0f};
    // A neighbour of a border candidate lies 3 pixels from the edge, too close for the 9 x 9
    // refinement: it keeps its integer match.
    const Vect2i b = s.bestPos;
    if (b.x >= kBorder && b.x <= w - 1 - kBorder && b.y >= kBorder && b.y <= h - 1 - kBorder)
        VIS2_Corner_Search_Subpixel(picture, tracker->templ, b, &tracker->bestSad, &offset);
    // A best distance from 550 to 899 is accepted only if the refinement brings it down to 549 or
    // less; an unrefined border match must meet the bound by itself.
    if (tracker->bestSad > kGoodMatch)
        return 0;
    tracker->subpixel[0] = Vect2f{float(b.x) + offset.x, float(b.y) + offset.y};
    tracker->matchCount++;
    tracker->level = picture->level;
    return 1;
}

void VIS2_Corner_Search_Subpixel(const PyramidLevel *picture, const int32_t *templ, Vect2i position,
                                 int32_t *distance, Vect2f *offset)
{
    // The 7 x 7 template shifted by up to one pixel each way covers 9 x 9 samples, so the position
    // must lie at least 4 pixels inside the picture.
    int32_t grid[9][9];
    for (int32_t r = 0; r < 9; r++)
        for (int32_t c = 0; c < 9; c++)
            grid[r][c] = vis2_luma(picture, position.x + c - 4, position.y + r - 4);
    vis2_half_pixel_refine(grid, templ, 1, 1, distance, offset);
}

int32_t VIS2_Tracker_Verify_Position(CornerTracker *tracker, PositionPredictor *predictor,
                                     const TrackWindow *cell, CornerTracker *trackers,
                                     PositionPredictor *predictors)
{
    const Vect2i p = tracker->positions[0];
    // The upper bounds are exclusive, so a border column shared by two cells belongs to the right
    // one: in a cell from 0 to 64, x = 64 gives c = 2. With r = 1 that reads entry 7, the tracker
    // to the right.
    const int32_t c = p.x < cell->xmin ? 0 : p.x < cell->xmax ? 1 : 2;
    const int32_t r = p.y < cell->ymin ? 2 : p.y < cell->ymax ? 1 : 0;
    if (c == 1 && r == 1)
        return 1;
    const int32_t n = tracker->neighbours[3 * c + r];
    // Without a free neighbour nothing is handed over, and this tracker is left unchanged.
    if (n < 0 || trackers[n].locked)
        return 0;
    // What describes the corner moves over; index, neighbours and gang stay the receiver's own
    // because they belong to its cell.
    CornerTracker &to = trackers[n];
    std::copy(std::begin(tracker->positions), std::end(tracker->positions), to.positions);
    std::copy(std::begin(tracker->subpixel), std::end(tracker->subpixel), to.subpixel);
    std::copy(std::begin(tracker->history), std::end(tracker->history), to.history);
    std::copy(std::begin(tracker->templ), std::end(tracker->templ), to.templ);
    std::copy(std::begin(tracker->bigTemplate), std::end(tracker->bigTemplate), to.bigTemplate);
    predictors[n] = *predictor;
    // Unlocking clears the history, so it has to come after the copy. The result is 0 here too, as
    // this tracker no longer holds the corner.
    VIS2_Unlock_Tracker(tracker);
    to.locked = 1;
    return 0;
}

void VIS2_Unlock_Tracker(CornerTracker *tracker)
{
    tracker->locked = 0;
    // The three newest outcomes are cleared; history[3], the positions and the template stay.
    tracker->history[0] = tracker->history[1] = tracker->history[2] = 0;
    tracker->matchCount = 0;
}

int32_t VIS2_sad(const PyramidLevel *picture, const int32_t *templ, Vect2i position)
{
    const int32_t stride = 2 * picture->width;
    // Starts at the top-left sample of the patch; luma is every second byte, hence the doubled
    // column and stride. The position must lie at least 3 pixels inside the picture.
    const uint8_t *row = picture->y + (position.y - 3) * stride + 2 * (position.x - 3);
    int32_t s = 0;
    for (int32_t r = 0; r < 7; r++, row += stride)
        for (int32_t c = 0; c < 7; c++)
            s += std::abs(templ[7 * r + c] - int32_t(row[2 * c]));
    return s;
}

int32_t VIS2_dist(const PyramidLevel *picture, const int32_t *templ, Vect2i position)
{
    return VIS2_sad(picture, templ, position);
}

// Counts differing bits separately for each of the four bytes by adding neighbouring groups of 1,
// 2 and 4 bits. The result is packed: inputs differing by 0xFF01 give 0x0801, that is 8 and 1.
uint32_t VIS2_Nb_bits_differents_8(uint32_t a, uint32_t b)
{
    uint32_t x = a ^ b;
    x = (x & 0x55555555u) + (x >> 1 & 0x55555555u);
    x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
    return (x & 0x0F0F0F0Fu) + (x >> 4 & 0x0F0F0F0Fu);
}

uint32_t VIS2_Nb_bits_different(uint32_t a, uint32_t b)
{
    // 256 leaves remainder 1 modulo 255, so the remainder is the sum of the byte counts: 0x0801 is
    // 2049, and 2049 % 255 = 9. The sum is at most 32, so it never wraps.
    return VIS2_Nb_bits_differents_8(a, b) % 255u;
}
