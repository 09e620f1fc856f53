/*
 * Finds corners in interlaced luma, lists them by row, and turns those lists into candidate
 * positions for a grid of 5 x 4 trackers. The gang functions allocate and place the trackers, and
 * share one set of ring buffers between all live gangs through a count. A search fills a
 * CornerList in raster order and then builds its row index, which the position queries depend on
 * to find the corners of a window. Query results are left in the global spos, so a caller must use
 * them before the next query overwrites them.
 */
#include "motion/corner_gang.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "common/bit_count.h"
#include "motion/motion.h"

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(CornerTracker) == 1132);
#endif

Vect2i spos[VIS2_POSITION_TABLE_SIZE];
Vect2i spos_tmp[VIS2_POSITION_TABLE_SIZE];
Vect2i spos_bayesian[VIS2_POSITION_TABLE_SIZE];
int32_t NL[VIS2_RING_COUNT];
int32_t *L[VIS2_RING_COUNT];

namespace
{

constexpr int32_t kTrackerCount = 20;
constexpr int32_t kColumns = 5;
constexpr int32_t kRows = 4;
constexpr int32_t kQueuedRings = 24; // rings 0 .. 23 are copied out of an ordered query
constexpr int32_t kThreshold = 20;

// The ring buffers are shared by every gang: they live from the first live gang to the last.
int32_t liveGangs = 0;

// Ring 0 may hold the seed and the same position from the list.
int32_t ring_capacity(int32_t d)
{
    // The square ring at distance d holds 8 * d positions, for example 24 at distance 3.
    return d == 0 ? 2 : 8 * d;
}

void allocate_rings()
{
    // Only the first live gang allocates; later ones just add to the count.
    if (liveGangs++ > 0)
        return;
    for (int32_t d = 0; d < VIS2_RING_COUNT; d++)
        L[d] = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(ring_capacity(d))));
}

void release_rings()
{
    // A release with no live gang does nothing, so the count cannot go negative.
    if (liveGangs == 0 || --liveGangs > 0)
        return;
    for (int32_t *&ring : L) {
        free(ring);
        ring = nullptr;
    }
}

void clamp_window(TrackWindow *w, int32_t width, int32_t height)
{
    // Each bound is clamped on its own, so a window wholly outside collapses onto the border
    // instead of becoming inverted.
    const auto clamp = [](int32_t v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
    w->xmin = clamp(w->xmin, width);
    w->xmax = clamp(w->xmax, width);
    w->ymin = clamp(w->ymin, height);
    w->ymax = clamp(w->ymax, height);
}

// Fills the 3 x 3 table with c running left to right and r running from the cell below (0) to the
// one above (2). Tracker 7 gets 12 below, 2 above, 6 to the left and 8 to the right; tracker 0 has
// just 1, 5 and 6. VIS2_Tracker_Verify_Position computes its index in the same orientation, so
// both must change together.
void set_neighbours(CornerTracker &t)
{
    const int32_t i = t.index;
    const int32_t k = i % kColumns;
    const bool left = k > 0, right = k < kColumns - 1;
    const bool below = i <= 14, above = i > 4;
    const auto entry = [&](int c, int r, bool present, int32_t tracker) {
        t.neighbours[3 * c + r] = present ? tracker : -1;
    };
    entry(0, 0, left && below, i + 4);
    entry(0, 1, left, i - 1);
    entry(0, 2, left && above, i - 6);
    entry(1, 0, below, i + 5);
    entry(1, 1, false, 0);
    entry(1, 2, above, i - 5);
    entry(2, 0, right && below, i + 6);
    entry(2, 1, right, i + 1);
    entry(2, 2, right && above, i - 4);
}

void reset_list(CornerList &list, int32_t level)
{
    list.level = level;
    list.count = 0;
    // First 0 and last -1 mark every row as empty, so a query before the first search finds
    // nothing.
    std::fill(std::begin(list.rowFirst), std::end(list.rowFirst), 0);
    std::fill(std::begin(list.rowLast), std::end(list.rowLast), -1);
}

// Longest cyclic run of one class in a 16-bit ring mask.
int32_t longest_run(uint32_t mask)
{
    if (mask == 0xffff)
        return 16;
    // Repeating the mask above itself makes a run that crosses from bit 15 to bit 0 contiguous:
    // 0xF00F has bits 12 to 15 and 0 to 3 set and yields a run of 8.
    const uint32_t doubled = mask | mask << 16;
    int32_t best = 0, run = 0;
    for (int32_t k = 0; k < 32; k++) {
        run = (doubled >> k & 1) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return std::min(best, 16);
}

// The ring of 16 samples at distance 2 around a sample of an interlaced picture whose rows are
// `row` bytes long, as byte offsets.
struct CornerRing {
    // The offsets go round the outline of a 5 x 5 square, starting two samples to the right.
    // Neighbouring bits of a mask are therefore neighbouring samples, which longest_run relies on;
    // entries 0, 4, 8 and 12 are the right, lower, left and upper points.
    int32_t offsets[16];
    explicit CornerRing(int32_t row)
        : offsets{4,           row + 4,      2 * row + 4,  2 * row + 2, 2 * row,      2 * row - 2,
                  2 * row - 4, row - 4,      -4,           -row - 4,    -2 * row - 4, -2 * row - 2,
                  -2 * row,    -2 * row + 2, -2 * row + 4, -row + 4}
    {
    }
};

inline int32_t corner_at(const uint8_t *p, const CornerRing &ring)
{
    const int32_t c = *p;
    // A corner needs a run of 9 or more ring samples of one class, and any 9 consecutive
    // samples hold at least two of the four at 0, 4, 8 and 12: most samples stop here.
    int32_t darkerCompass = 0, brighterCompass = 0;
    for (int32_t k = 0; k < 16; k += 4) {
        const int32_t v = p[ring.offsets[k]];
        // Both comparisons are strict: for a centre of 100, 79 counts as darker and 121 as
        // brighter, while 80 and 120 count as neither.
        darkerCompass += v < c - kThreshold;
        brighterCompass += v > c + kThreshold;
    }
    if (darkerCompass < 2 && brighterCompass < 2)
        return 0;
    uint32_t darker = 0, brighter = 0;
    for (int32_t k = 0; k < 16; k++) {
        const int32_t v = p[ring.offsets[k]];
        darker |= uint32_t(v < c - kThreshold) << k;
        brighter |= uint32_t(v > c + kThreshold) << k;
    }
    // Nine set bits are the least that can hold a run of 9, so counting them first spares most
    // remaining samples the run scan.
    if (vis2_bit_count16(darker) <= 8 && vis2_bit_count16(brighter) <= 8)
        return 0;
    // Long runs are edges and isolated dots, short ones noise.
    const int32_t run = std::max(longest_run(darker), longest_run(brighter));
    // The two classes share 16 samples, so at most one of them can reach 9 and taking the larger
    // run loses nothing.
    return run >= 9 && run <= 13;
}

// Appends the corners of rows from to to in raster order. The ring reaches two samples each way,
// so from must be at least 2 and to at most height - 3; columns are limited likewise. Once the
// list is full, further corners are dropped.
void search_rows(CornerList *list, const PyramidLevel *picture, int32_t from, int32_t to)
{
    const int32_t row = 2 * picture->width; // interlaced: luma every second byte
    const CornerRing ring(row);
    for (int32_t y = from; y <= to; y++) {
        const uint8_t *p = picture->y + y * row;
        for (int32_t x = 2; x <= picture->width - 3; x++)
            if (list->count < VIS2_CORNER_LIST_SIZE && corner_at(p + 2 * x, ring))
                list->corners[list->count++] = Vect2i{x, y};
    }
}

// One cursor passes over the list, so the corners must already be sorted by row. With corners on
// rows 2, 2 and 5, row 2 gets 0 to 1, row 3 gets 2 to 1 (empty) and row 5 gets 2 to 2.
void index_rows(CornerList *list, int32_t height)
{
    const int32_t rows = std::min(height, int32_t(VIS2_CORNER_LIST_ROWS));
    int32_t k = 0;
    for (int32_t r = 0; r < rows; r++) {
        list->rowFirst[r] = k;
        while (k < list->count && list->corners[k].y == r)
            k++;
        list->rowLast[r] = k - 1;
    }
}

// Candidate positions of the window appended to `out` at *count (bounded by the table).
void append_positions(Vect2i *out, const CornerList *list, const TrackWindow *w, int32_t level,
                      int32_t *count)
{
    const auto push = [&](int32_t x, int32_t y) {
        if (*count < VIS2_POSITION_TABLE_SIZE)
            out[(*count)++] = Vect2i{x, y};
    };
    // The corners of row r whose x lies within [lo, hi], from both ends of the row.
    const auto row = [&](int32_t r, int32_t lo, int32_t hi, auto &&take) {
        if (r < 0 || r >= VIS2_CORNER_LIST_ROWS)
            return;
        // The trimming from both ends needs the corners of a row in ascending x, which the raster
        // scan provides.
        int32_t first = list->rowFirst[r], last = list->rowLast[r];
        while (first <= last && list->corners[first].x < lo)
            first++;
        while (first <= last && list->corners[last].x > hi)
            last--;
        for (int32_t k = first; k <= last; k++)
            take(list->corners[k]);
    };
    if (list->level == level) {
        for (int32_t r = w->ymax; r >= w->ymin; r--)
            row(r, w->xmin, w->xmax, [&](Vect2i c) { push(c.x, c.y); });
    } else if (list->level == level + 1) {
        // Coarse bounds are the window's halved, the lower ones rounded up and the upper ones
        // down: columns 5 to 11 become coarse columns 3 to 5, which expand to 6 to 11.
        for (int32_t r = w->ymax / 2; r >= (w->ymin + 1) / 2; r--)
            row(r, (w->xmin + 1) / 2, w->xmax / 2, [&](Vect2i c) {
                push(2 * c.x, 2 * c.y);
                push(2 * c.x + 1, 2 * c.y);
                push(2 * c.x, 2 * c.y + 1);
                push(2 * c.x + 1, 2 * c.y + 1);
            });
    }
}

} // namespace

int32_t VIS2_CornerTracker_Gang_Init(CornerTrackerGang *gang, const MotionEngine *engine)
{
    const PyramidLevel &picture = engine->picture;
    const int32_t w = picture.width, h = picture.height;
    gang->lists = static_cast<CornerLists *>(calloc(1, sizeof(CornerLists)));
    VIS2_Pyramid_Init(gang->pyramid, w, h, picture.y, picture.u, picture.v);

    gang->lists->trackerCount = kTrackerCount;
    for (int32_t k = 0; k < 4; k++)
        reset_list(gang->lists->levelLists[k], k);

    // Zeroed: the frame selection reads history and subpixel entries no step has written yet.
    gang->trackers = static_cast<CornerTracker *>(calloc(kTrackerCount, sizeof(CornerTracker)));
    for (int32_t i = 0; i < kTrackerCount; i++) {
        CornerTracker &t = gang->trackers[i];
        t.index = i;
        // The trackers point back at the gang, so it must stay at this address while they are in
        // use.
        t.gang = gang;
        TrackWindow cell;
        // The cell is derived from t.index, which must be set before this call. In a 320 x 240
        // picture tracker 7 gets columns 128 to 192 and rows 60 to 120, so its centre is (160,
        // 90).
        VIS2_Tracker_Get_Initial_Life_Window(&t, &cell, w, h);
        const Vect2i centre{(cell.xmin + cell.xmax) >> 1, (cell.ymin + cell.ymax) >> 1};
        for (int32_t k = 0; k < 4; k++) {
            t.positions[k] = centre;
            t.subpixel[k] = Vect2f{float(centre.x), float(centre.y)};
        }
        t.seedPrediction = 1;
        set_neighbours(t);
    }

    gang->predictors =
        static_cast<PositionPredictor *>(calloc(kTrackerCount, sizeof(PositionPredictor)));
    for (int32_t i = 0; i < kTrackerCount; i++)
        VIS2_Predictor_Config(&gang->predictors[i], 3, w - 4, 3, h - 4);

    allocate_rings();
    return 1;
}

int32_t VIS2_CornerTracker_Gang_Free(CornerTrackerGang *gang)
{
    // A non-null lists pointer marks an initialised gang; since it is cleared below, freeing twice
    // gives up the shared rings once.
    if (gang->lists)
        release_rings();
    free(gang->predictors);
    gang->predictors = nullptr;
    free(gang->trackers);
    gang->trackers = nullptr;
    free(gang->lists);
    gang->lists = nullptr;
    VIS2_Pyramid_Free(gang->pyramid);
    return 1;
}

void VIS2_Tracker_Get_Initial_Life_Window(const CornerTracker *tracker, TrackWindow *window,
                                          int32_t width, int32_t height)
{
    // Integer division leaves any remainder columns and rows outside the grid. At 320 x 240,
    // tracker 19 covers 256 to 320 by 180 to 240 before clamping and ends at 319 and 239.
    const int32_t cw = width / kColumns, ch = height / kRows;
    const int32_t k = tracker->index % kColumns, j = tracker->index / kColumns;
    *window = TrackWindow{cw * k, cw * k + cw, ch * j, ch * j + ch};
    clamp_window(window, width, height);
}

int32_t VIS2_Get_Initial_SearchWindow(const CornerTracker *tracker, TrackWindow *window,
                                      int32_t width, int32_t height)
{
    const int32_t cw = width / kColumns, ch = height / kRows;
    const int32_t k = tracker->index % kColumns, j = tracker->index / kColumns;
    // For tracker 0 at 320 x 240 the centre is (32, 30) and the window 8 to 56 by 6 to 54; near a
    // border the clamping makes the window smaller.
    const int32_t cx = cw * k + cw / 2, cy = ch * j + ch / 2;
    *window = TrackWindow{cx - 24, cx + 24, cy - 24, cy + 24};
    clamp_window(window, width, height);
    return window->xmin;
}

int32_t VIS2_Corner_isCorner(const PyramidLevel *picture, Vect2i point)
{
    const int32_t row = 2 * picture->width;
    return corner_at(picture->y + point.y * row + 2 * point.x, CornerRing(row));
}

int32_t VIS2_Corner_Search(CornerList *list, const PyramidLevel *picture)
{
    list->count = 0;
    // The ring needs two rows on each side, so fewer than 5 rows leave no sample to test.
    if (picture->height < 5)
        return 1;
    search_rows(list, picture, 2, picture->height - 3);
    index_rows(list, picture->height);
    return 1;
}

int32_t VIS2_Corner_Search_Blockline(CornerList *list, const PyramidLevel *picture,
                                     int32_t blockLine)
{
    if (blockLine == 0) {
        list->count = 0;
        return 1;
    }
    search_rows(list, picture, 4 * blockLine - 2, std::min(4 * blockLine + 1, picture->height - 3));
    if (blockLine == 14)
        index_rows(list, picture->height);
    return 1;
}

void VIS2_Get_Positions(const CornerList *list, const TrackWindow *window, int32_t level,
                        int32_t *count)
{
    append_positions(spos, list, window, level, count);
}

void VIS2_Get_Ordered_Positions(const CornerList *list, Vect2i centre, const TrackWindow *window,
                                int32_t level, int32_t *count)
{
    int32_t n = std::min(*count, int32_t(VIS2_POSITION_TABLE_SIZE));
    // The incoming positions are set aside first because spos is also the output; they stay ahead
    // of the window's positions within their ring.
    std::copy(spos, spos + n, spos_tmp);
    append_positions(spos_tmp, list, window, level, &n);

    // Bucket sort by ring distance; a bucket never holds more than its ring has positions.
    std::fill(NL, NL + kQueuedRings, 0);
    for (int32_t k = 0; k < n; k++) {
        const int32_t d =
            std::max(std::abs(centre.x - spos_tmp[k].x), std::abs(centre.y - spos_tmp[k].y));
        // Positions too far away, or beyond what their ring can hold, are dropped. The buckets
        // store indexes into spos_tmp, not positions.
        if (d < kQueuedRings && NL[d] < ring_capacity(d))
            L[d][NL[d]++] = k;
    }
    *count = 0;
    // The rings hold at most 2 + 8 * (1 + ... + 23) = 2210 entries, so the output fits the 2401
    // places of spos without a check.
    for (int32_t d = 0; d < kQueuedRings; d++)
        for (int32_t q = 0; q < NL[d]; q++)
            spos[(*count)++] = spos_tmp[L[d][q]];
}
