/*
 * Marks corner pixels of the half picture by comparing each with the 16 pixels of the ring around
 * it. A frame is searched in bands that must run in order from 0 to 8, because the corner list has
 * to come out sorted by row before band 8 indexes it. The label map joins this path to the
 * single-pixel one, which fills in only pixels without a label of the current frame. ringSteps and
 * ringClasses are working storage overwritten by later calls, so the four-pixel tests must not run
 * concurrently.
 */
#include "vision1_src/Corner/corner_detection.h"

#include "vision1_src/Corner/corner_segments.h"
#include "vision1_src/vision1_ring_class.h"

namespace
{

constexpr int32_t kMargin = 20;

int32_t min_i(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

// Longest circular run of equal non-zero marks.
int32_t longest_mark_run(const int8_t marks[VISION1_RING])
{
    // A run is counted only from the pixel whose predecessor on the ring differs, so one that
    // crosses index 15 is measured whole: equal marks at 15, 0 and 1 give 3, counted from k = 15.
    int32_t best = 0;
    for (int32_t k = 0; k < VISION1_RING; k++) {
        if (marks[k] == 0 || marks[(k + VISION1_RING - 1) % VISION1_RING] == marks[k])
            continue; // not the first pixel of a run
        int32_t n = 1;
        while (n < VISION1_RING && marks[(k + n) % VISION1_RING] == marks[k])
            n++;
        if (n > best)
            best = n;
    }
    // A ring of 16 equal marks has no first pixel of a run, so best is still 0, as it is for a
    // ring without marks; marks[0] tells the two apart.
    if (best == 0 && marks[0] != 0)
        best = VISION1_RING; // the whole ring carries one mark
    return best;
}

// The upper limit refuses a full ring of 16, as around an isolated dot, just as the lower one
// refuses a run of 8.
bool corner_run(int32_t run)
{
    return run >= 9 && run <= 13;
}

// Ring offsets of the four-pixel test, starting at (x + 2, y), for one row stride.
struct RingSteps {
    int32_t width = -1;
    int32_t offset[VISION1_RING];

    void update(int32_t w)
    {
        if (w == width)
            return;
        static const int8_t ring[VISION1_RING][2] = {
            {2, 0},  {2, 1},   {2, 2},   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1},
            {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}};
        for (int32_t k = 0; k < VISION1_RING; k++)
            offset[k] = ring[k][1] * w + ring[k][0];
        width = w;
    }
};

RingSteps ringSteps;
uint32_t ringClasses[VISION1_RING]; // marks of the last four-pixel test with list

uint8_t lane(uint32_t w, int32_t i)
{
    return uint8_t(w >> (8 * i));
}

void set_label(uint8_t &byte, bool corner, int32_t label)
{
    // With labels from 1 to 127 the two values never meet and neither is 0: label 5 gives 5 for a
    // corner and 251 for none.
    byte = uint8_t(corner ? label : 256 - label);
}

// Half-resolution search window of a tracker.
struct Window {
    int32_t firstRow, lastRow, firstColumn, lastColumn;
};

} // namespace

int32_t vision1_is_corner(const Vision1Picture *picture, int32_t x, int32_t y)
{
    static const int8_t ring[VISION1_RING][2] = {
        {2, 1},   {2, 2},   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1}, {-2, 0},
        {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}, {2, 0}};
    const int32_t w = picture->width;
    const uint8_t *centre = picture->pixels + y * w + x;
    const int32_t c = *centre;
    int8_t marks[VISION1_RING];
    int32_t darker = 0, brighter = 0;
    for (int32_t k = 0; k < VISION1_RING; k++) {
        const int32_t p = centre[ring[k][1] * w + ring[k][0]];
        marks[k] = p < c - kMargin ? -1 : (p > c + kMargin ? 1 : 0);
        darker += marks[k] < 0;
        brighter += marks[k] > 0;
    }
    if (darker <= 8 && brighter <= 8)
        return 0;
    return corner_run(longest_mark_run(marks)) ? 1 : 0;
}

int32_t vision1_is_corner_4px(const Vision1Picture *picture, int32_t x, int32_t y, uint8_t out[4],
                              int32_t label)
{
    ringSteps.update(picture->width);
    const uint8_t *centre = picture->pixels + y * picture->width + x;
    uint32_t notDarker, brighter;
    vision1_corner_addends(vision1_load_word(centre), &notDarker, &brighter);
    uint32_t classes[VISION1_RING];
    for (int32_t k = 0; k < VISION1_RING; k++)
        classes[k] = vision1_classify_word(vision1_load_word(centre + ringSteps.offset[k]),
                                           notDarker, brighter);
    for (int32_t i = 0; i < 4; i++) {
        int32_t darkerCount = 0, brighterCount = 0;
        for (uint32_t cls : classes) {
            darkerCount += (lane(cls, i) & VISION1_CLASS_NOT_DARKER) == 0;
            brighterCount += (lane(cls, i) & VISION1_CLASS_BRIGHTER) != 0;
        }
        bool corner = false;
        if (darkerCount > 8 || brighterCount > 8) {
            // Only one of the counts can exceed 8, since the ring has 16 pixels. A brighter pixel
            // is also not darker, so it carries both class bits, a darker one neither; the mark is
            // shifted to the byte lane of pixel i.
            const uint32_t mark = brighterCount > 8 ? 0x11u : 0x00u;
            corner = corner_run(max_chain_length_4px(mark << (8 * i), classes, 8 * i));
        }
        set_label(out[i], corner, label);
    }
    return 1;
}

int32_t vision1_is_corner_4px_array(Vision1CornerGangState *s, int32_t x, int32_t y, uint8_t out[4],
                                    int32_t label)
{
    const Vision1Picture *half = s->halfPicture;
    const uint8_t *centre = half->pixels + y * half->width + x;
    uint32_t notDarker, brighter;
    vision1_corner_addends(vision1_load_word(centre), &notDarker, &brighter);
    // The call starts from the top left pixel of the 5 x 5 square around the first centre. Each
    // byte of the result counts brighter ring pixels in its low nibble and not darker ones in its
    // high nibble; the classes stay in ringClasses for the run search.
    const uint32_t counts = vision1_class_4px(centre - 2 * half->width - 2, notDarker, brighter,
                                              ringClasses, half->width);
    for (int32_t i = 0; i < 4; i++) {
        const int32_t brighterCount = lane(counts, i) & 0x0F;
        const int32_t notDarkerCount = lane(counts, i) >> 4;
        bool corner = false;
        if (brighterCount > 7 || notDarkerCount < 8) {
            const uint32_t mark = brighterCount >= 8 ? 0x11u : 0x00u;
            corner = corner_run(max_chain_length_4px(mark << (8 * i), ringClasses, 8 * i));
        }
        set_label(out[i], corner, label);
        // A full list drops further corners, but their labels are still written.
        if (corner && s->cornerCount < VISION1_MAX_CORNERS)
            s->corners[s->cornerCount++] = {x + i, y};
    }
    return 1;
}

namespace
{

// rowFirst / rowLast of every half-resolution row from the (y, x)-sorted corner list.
void build_row_index(Vision1CornerGangState *s, int32_t rows)
{
    const int32_t n = s->cornerCount;
    // Needs at least one corner. A row without corners gets a last index one below its first, so
    // loops over it do nothing. Corners in rows 2, 2 and 5 give row 2 the range 0 to 1, rows 3 and
    // 4 the range 2 to 1, row 5 the range 2 to 2 and later rows 3 to 2.
    for (int32_t r = 0; r <= s->corners[0].y; r++) {
        s->rowFirst[r] = 0;
        s->rowLast[r] = -1;
    }
    for (int32_t k = 1; k < n; k++) {
        const int32_t q = s->corners[k - 1].y, r = s->corners[k].y;
        if (r == q)
            continue;
        s->rowLast[q] = k - 1;
        for (int32_t between = q + 1; between < r; between++) {
            s->rowFirst[between] = k;
            s->rowLast[between] = k - 1;
        }
        s->rowFirst[r] = k;
    }
    const int32_t last = s->corners[n - 1].y;
    s->rowLast[last] = n - 1;
    for (int32_t r = last + 1; r < rows; r++) {
        s->rowFirst[r] = n;
        s->rowLast[r] = n - 1;
    }
}

} // namespace

int32_t vision1_blockline_corner_search(Vision1TrackerEngine *, Vision1Gang *gang, int32_t b)
{
    Vision1CornerGangState *s = vision1_corner_state(gang);
    const Vision1Picture *half = s->halfPicture;
    int32_t firstRow = 8 * b - 2, lastRow = 8 * b + 5;
    if (b == 0) {
        // A new label makes the previous frame's values read as not evaluated, without clearing
        // the map. 0 is skipped because 256 - 0 is also stored as 0, which would make corner and
        // none equal.
        s->frameLabel = s->frameLabel >= 127 ? 1 : s->frameLabel + 1;
        s->cornerCount = 0;
        firstRow = 2;
    }
    // The ring reaches two pixels beyond the tested ones.
    lastRow = min_i(lastRow, half->height - 3);
    for (int32_t y = firstRow; y <= lastRow; y++) {
        uint8_t *labels = s->labelMap.pixels + y * s->labelMap.width;
        // The ring of the group's last pixel reaches x + 5: in a half picture 160 wide the last
        // group starts at 154 and reads up to column 159.
        for (int32_t x = 2; x + 6 <= half->width; x += 4)
            vision1_is_corner_4px_array(s, x, y, labels + x, s->frameLabel);
    }
    if (b == 8 && s->cornerCount >= 1)
        build_row_index(s, half->height);
    return 1;
}

// Halves the full-resolution square around the tracker and clips it to the half picture: y = 100
// with radius 21 gives rows 39 to 60. If clipping leaves no row, the first exceeds the last and
// the callers' row loops do nothing.
static Window search_window(const Vision1CornerGangState *s, const Vision1CornerTracker *t,
                            int32_t lastRowLimit)
{
    const int32_t x = t->head.position[0].x, y = t->head.position[0].y, r = t->radius;
    const Vision1Picture *half = s->halfPicture;
    return {y - r < 6 ? 2 : (y - r) >> 1, min_i((y + r) / 2, lastRowLimit),
            x - r < 6 ? 2 : (x - r) >> 1, min_i((x + r) / 2, half->width - 3)};
}

void vision1_update_corner_search(Vision1CornerGangState *s, const Vision1CornerTracker *t)
{
    const Vision1Picture *half = s->halfPicture;
    const Window w = search_window(s, t, half->height - 3);
    const uint8_t corner = uint8_t(s->frameLabel), none = uint8_t(256 - s->frameLabel);
    for (int32_t y = w.firstRow; y <= w.lastRow; y++) {
        uint8_t *labels = s->labelMap.pixels + y * s->labelMap.width;
        // Pixels labelled earlier in the frame, by a band or for an overlapping window, keep their
        // label. Corners found here enter the label map but not the corner list.
        for (int32_t x = w.firstColumn; x <= w.lastColumn; x++)
            if (labels[x] != corner && labels[x] != none)
                labels[x] = vision1_is_corner(half, x, y) ? corner : none;
    }
}

void vision1_lr_corner_area(Vision1Gang *gang)
{
    Vision1CornerGangState *s = vision1_corner_state(gang);
    const Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    const int32_t rows = s->halfPicture->height;
    for (int32_t r = 0; r < rows; r++)
        s->segmentCounts[r] = 0;
    for (int32_t c = 0; c < VISION1_CORNER_COLUMNS; c++) {
        // Trackers are taken down each grid column, 0, 5, 10, 15, then 1, 6 and so on, so a row
        // receives its segments in grid column order.
        for (int32_t i = c; i < VISION1_CORNER_TRACKERS; i += VISION1_CORNER_COLUMNS) {
            const Window w = search_window(s, &trackers[i], rows - 2);
            const Vision1Segment segment{w.firstColumn, w.lastColumn};
            for (int32_t y = w.firstRow; y <= w.lastRow; y++)
                s->segmentCounts[y] = vision1_fuse_segment_with_list(
                    s->segments + y * VISION1_SEGMENTS_PER_ROW, segment, s->segmentCounts[y]);
        }
    }
    s->cornerCount = 0;
}
