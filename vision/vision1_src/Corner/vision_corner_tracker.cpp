/*
 * Runs a grid of corner trackers, one per overlapping picture cell, through creation, per-frame
 * tracking and release. In each frame, update moves active trackers by searching at the prediction
 * left by the previous frame, and replace then hands over corners that left their cell, seeds the
 * empty cells and predicts the next position. The trackers share the gang state, which holds the
 * label map, the gyro rotation, the scan directions and the golden count. Update has to precede
 * replace, because replace judges the positions that update found. A failed search or a rejected
 * prediction only clears slot 0, and the next reseeding picks the tracker up.
 */
#include "vision1_src/Corner/vision_corner_tracker.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/projection.h"
#include "common/rotation.h"
#include "vision1_src/Corner/corner_patch.h"
#include "vision1_src/Corner/corner_search.h"

namespace
{

constexpr int32_t kReseedRadius = VISION1_SEARCH_MAX_RADIUS;
constexpr int32_t kMaxPredictionJump = 20;
constexpr int32_t kGoldenLifetime = 1201;
constexpr const char *kTraceFile = "trackers_pos";

int32_t max_i(int32_t a, int32_t b)
{
    return a > b ? a : b;
}
int32_t min_i(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

struct CellHalves {
    int32_t hw, hh;
};

// Integer division can leave a strip outside the regular grid: width 176 with 5 columns gives hw =
// 17, so five cells of 34 pixels cover 170. The 10-pixel margin added to the cell bounds reaches
// into the remaining 6.
CellHalves cell_halves(const Vision1CornerGangState *s)
{
    return {int32_t(uint32_t(s->fullPicture->width) / (2u * uint32_t(s->columns))),
            int32_t(uint32_t(s->fullPicture->height) / (2u * uint32_t(s->rows)))};
}

// Uses the clipped bounds, so the centre of a border cell is shifted inwards: bounds 3 to 44 give
// 23, not the 17 of the unclipped cell.
Vect2i cell_centre(const Vision1CornerTracker *t)
{
    return {(t->cellXMin + t->cellXMax) / 2, (t->cellYMin + t->cellYMax) / 2};
}

// Writes the integer and float positions together, because the searches start from one and the
// filter reads the other.
void set_position(Vision1CornerTracker *t, Vect2i p)
{
    t->head.position[0] = p;
    t->head.positionF[0] = {float(p.x), float(p.y)};
}

// Back to the cell centre, inactive, with the start radius; shared by creation and reset.
void restart_at_centre(const Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    const CellHalves c = cell_halves(s);
    const Vect2i centre = cell_centre(t);
    set_position(t, centre);
    t->head.slotValid[0] = 0;
    t->handedOver = t->golden = t->noCorner = 0;
    t->trackCount = 0;
    t->initialRadius = t->radius = t->foundRing = min_i(c.hw + 10, c.hh + 10);
    // Index of the 16-row block line that holds the lowest row within the radius of the cell's
    // bottom edge.
    t->blockLine = (t->cellYMax + t->radius) / 16;
    t->velX = t->velY = 0.0f;
    t->predX = centre.x;
    t->predY = centre.y;
}

// Trackers are numbered row by row, so a step down adds one row width. Entries off the grid are
// -1, which the hand-over reads as having no cell to go to; tracker 0 keeps only right, below and
// right-below.
void fill_neighbours(Vision1CornerTracker *t)
{
    const int32_t c = t->index % VISION1_CORNER_COLUMNS, r = t->index / VISION1_CORNER_COLUMNS;
    const bool left = c > 0, right = c < VISION1_CORNER_COLUMNS - 1;
    const bool above = r > 0, below = r < VISION1_CORNER_ROWS - 1;
    const int32_t i = t->index, w = VISION1_CORNER_COLUMNS;
    int32_t *n = t->neighbours;
    n[VISION1_NEIGHBOUR_LEFT_BELOW] = left && below ? i - 1 + w : -1;
    n[VISION1_NEIGHBOUR_LEFT] = left ? i - 1 : -1;
    n[VISION1_NEIGHBOUR_LEFT_ABOVE] = left && above ? i - 1 - w : -1;
    n[VISION1_NEIGHBOUR_BELOW] = below ? i + w : -1;
    n[VISION1_NEIGHBOUR_SELF] = -1;
    n[VISION1_NEIGHBOUR_ABOVE] = above ? i - w : -1;
    n[VISION1_NEIGHBOUR_RIGHT_BELOW] = right && below ? i + 1 + w : -1;
    n[VISION1_NEIGHBOUR_RIGHT] = right ? i + 1 : -1;
    n[VISION1_NEIGHBOUR_RIGHT_ABOVE] = right && above ? i + 1 - w : -1;
}

// Returns a pointer into the gang state rather than a value, so that interior trackers follow the
// sign replace sets in each frame. The row tests come first: the top right cell is leading and the
// bottom left cell is trailing.
int32_t *scan_sign_of(Vision1CornerGangState *s, const Vision1CornerTracker *t)
{
    const int32_t c = t->index % s->columns, r = t->index / s->columns;
    if (r == 0)
        return &s->leadingScanSign;
    if (r == s->rows - 1)
        return &s->trailingScanSign;
    if (c == 0)
        return &s->leadingScanSign;
    if (c == s->columns - 1)
        return &s->trailingScanSign;
    return &s->interiorScanSign;
}

// The rotation prediction test: inside a 176 x 144 picture less 3 pixels and at most 20 pixels
// (Chebyshev) from the current position.
bool prediction_acceptable(int32_t px, int32_t py, Vect2i p)
{
    // The limits are inclusive: a jump of 20 pixels on either axis passes, one of 21 fails.
    return px >= 2 && px <= 173 && py >= 2 && py <= 141 && abs(px - p.x) <= kMaxPredictionJump &&
           abs(py - p.y) <= kMaxPredictionJump;
}

void append_trace(const Vision1CornerTracker *trackers)
{
    // Opened and closed on every call, so each line is complete on disk before the next frame. If
    // the file can't be opened, the line is dropped and tracking goes on.
    FILE *trace = fopen(kTraceFile, "a");
    if (trace == nullptr)
        return;
    // The columns run from the last tracker to the first, and the first value of each is the
    // validity plus one: 1 for inactive, 2 for active.
    for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--)
        fprintf(trace, "%d %f %f \t", trackers[i].head.slotValid[0] + 1,
                double(trackers[i].head.positionF[0].x), double(trackers[i].head.positionF[0].y));
    fputc('\n', trace);
    fclose(trace);
}

void shift_history(Vision1TrackerHead *h)
{
    // Runs from the oldest slot to the newest so that each entry is copied before it is
    // overwritten. Slot 0 keeps its old content until the caller stores the new position.
    for (int32_t k = 4; k > 0; k--) {
        h->position[k] = h->position[k - 1];
        h->positionF[k] = h->positionF[k - 1];
        h->slotValid[k] = h->slotValid[k - 1];
    }
}

// Gives up the old corner and looks for a new one in the tracker's own cell. The position returns
// to the cell centre first, so a failed attempt does not leave the tracker at its lost corner.
void reseed(Vision1Gang *gang, Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    t->trackCount = 0;
    t->framesSincePatch = 0;
    set_position(t, cell_centre(t));
    if (t->noCorner) {
        // Skips one pass after a frame without corners.
        t->noCorner = 0;
        t->blockLine = t->cellYMax >> 4;
        return;
    }
    // A negative scan sign takes the variant that scans each row from the right.
    t->head.slotValid[0] = uint8_t(*t->scanSign < 0 ? vision1_init_corner_rev_array(t, gang)
                                                    : vision1_init_corner_array(t, gang));
    t->radius = kReseedRadius;
    if (t->head.slotValid[0]) {
        t->noCorner = 0;
        t->blockLine = (t->head.position[0].y + kReseedRadius) >> 4;
    } else {
        t->noCorner = 1;
        t->blockLine = t->cellYMax >> 4;
    }
    // The older slots belong to the previous corner and must not count as history of the new one.
    for (int32_t k = 1; k < 5; k++)
        t->head.slotValid[k] = 0;
    // Has to follow the seeding, since it predicts from position[0]. It can clear slot 0 again
    // when the rotation carries the new corner too far or out of the picture.
    vision1_init_prediction(s, t);
    t->handedOver = 0;
}

// Widens the search at once but narrows it by halves. With foundRing 3 the target is 10, so a
// radius of 24 shrinks to 17, 13, 11 and 10 over successive frames; with foundRing 15 a radius of
// 12 grows straight to 20.
void adapt_radius(Vision1CornerTracker *t)
{
    const int32_t target = t->foundRing < 6 ? 10 : t->foundRing + 5;
    if (target <= t->radius)
        t->radius = (target + t->radius) / 2;
    else
        t->radius = min_i(target, VISION1_SEARCH_MAX_RADIUS);
}

// Applies a per-tracker operation from the last tracker down to the first.
void each_tracker_down(Vision1Gang *gang,
                       int32_t (*op)(Vision1CornerGangState *, Vision1CornerTracker *))
{
    Vision1CornerGangState *s = vision1_corner_state(gang);
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--)
        op(s, &trackers[i]);
}

} // namespace

// Reads the sizes of the engine's full and half pictures, so these must be set up before the call.
// The state keeps pointers to them, and the engine must therefore outlive the gang.
int32_t vision1_init_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang)
{
    auto *s = static_cast<Vision1CornerGangState *>(calloc(1, sizeof(Vision1CornerGangState)));
    gang->state = s;
    const size_t h = size_t(engine->picture.height);
    s->segmentCounts = static_cast<int32_t *>(calloc(h, sizeof(int32_t)));
    s->rowFirst = static_cast<int32_t *>(calloc(h + 10, sizeof(int32_t)));
    s->rowLast = static_cast<int32_t *>(calloc(h + 10, sizeof(int32_t)));
    s->segments =
        static_cast<Vision1Segment *>(calloc(VISION1_SEGMENTS_PER_ROW * h, sizeof(Vision1Segment)));

    s->columns = VISION1_CORNER_COLUMNS;
    s->rows = VISION1_CORNER_ROWS;
    s->trackerCount = VISION1_CORNER_TRACKERS;
    s->fullPicture = &engine->currentFull;
    s->halfPicture = &engine->currentHalf;
    const Vision1Picture *half = s->halfPicture;
    s->labelMap.format = half->format;
    s->labelMap.width = half->width;
    s->labelMap.height = half->height;
    // One byte per pixel of the half picture, owned by the gang and freed on release.
    s->labelMap.pixels =
        static_cast<uint8_t *>(calloc(size_t(half->width) * size_t(half->height), 1));
    s->labelMap.lumaStride = half->width;
    s->labelMap.uStride = half->width / 2;
    s->labelMap.vStride = half->uStride;
    s->frameLabel = 1;
    s->rotation = Matrix33f_IDENTITY;
    s->interiorScanSign = 1;
    s->leadingScanSign = 1;
    s->trailingScanSign = -1;
    s->goldenTrackerCount = 0;

    auto *trackers = static_cast<Vision1CornerTracker *>(
        calloc(VISION1_CORNER_TRACKERS, sizeof(Vision1CornerTracker)));
    gang->trackers = trackers;
    // Each tracker's setup reads its index and the gang's columns, rows, picture and scan signs,
    // so all of these are filled in before this loop.
    for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--) {
        trackers[i].index = i;
        trackers[i].gang = gang;
        vision1_init_corner_tracker(s, &trackers[i]);
    }
    return 1;
}

int32_t vision1_init_corner_tracker(Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    const int32_t w = s->fullPicture->width, h = s->fullPicture->height;
    const CellHalves c = cell_halves(s);
    const int32_t col = t->index % s->columns, row = t->index / s->columns;
    // The bounds reach 10 pixels into the neighbouring cells and stop 3 pixels short of the
    // picture edge. With hw = 17, column 1 spans 24 to 78 and column 2 spans 58 to 112; a corner
    // must cross this shared band before it is handed over, so one near a border does not switch
    // back and forth.
    t->cellXMin = max_i(2 * c.hw * col - 10, 3);
    t->cellXMax = min_i(2 * c.hw * (col + 1) + 10, w - 4);
    t->cellYMin = max_i(2 * c.hh * row - 10, 3);
    t->cellYMax = min_i(2 * c.hh * (row + 1) + 10, h - 4);

    restart_at_centre(s, t);
    t->head.position[1] = t->head.position[0];
    t->head.positionF[1] = t->head.positionF[0];
    t->filtX = t->head.positionF[0].x;
    t->filtY = t->head.positionF[0].y;
    for (int32_t k = 0; k < 4; k++)
        t->head.slotValid[k] = 0;

    // Scan rows are in half-picture rows, hence the division by 2. They run from the centre
    // outwards, for instance 30, 31, 29, 32, 28, so corners near the middle of the cell are met
    // first.
    const int32_t centreRow = cell_centre(t).y / 2;
    t->scanRows = static_cast<int32_t *>(calloc(size_t(h), sizeof(int32_t)));
    int32_t n = 0;
    t->scanRows[n++] = centreRow;
    // Each pass can add two rows, and n + 2 <= h keeps both within the h entries allocated. Near a
    // cell edge only one side may still add rows.
    for (int32_t d = 1; d <= c.hh - 11 && n + 2 <= h; d++) {
        if (centreRow + d <= t->cellYMax / 2)
            t->scanRows[n++] = centreRow + d;
        if (centreRow - d >= t->cellYMin / 2)
            t->scanRows[n++] = centreRow - d;
    }
    t->scanRowCount = n;

    fill_neighbours(t);
    t->scanSign = scan_sign_of(s, t);
    return 1;
}

int32_t vision1_reset_corner_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    each_tracker_down(gang, vision1_reset_corner_tracker);
    return 1;
}

// Keeps the cell bounds, scan rows and neighbours made at creation, so the tracker must have been
// initialised once before.
int32_t vision1_reset_corner_tracker(Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    restart_at_centre(s, t);
    t->filtX = t->head.positionF[0].x;
    t->filtY = t->head.positionF[1].y;
    const Vect2i centre = cell_centre(t);
    return vision1_copy_patch(s->fullPicture, t, centre.x, centre.y, 0);
}

int32_t vision1_update_corner_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    Vision1CornerGangState *s = vision1_corner_state(gang);
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    // Without corners no search can succeed, so every tracker is dropped. The noCorner mark makes
    // the following replace recentre the tracker and put off seeding until the next frame.
    if (s->cornerCount == 0) {
        for (int32_t i = 0; i < VISION1_CORNER_TRACKERS; i++) {
            trackers[i].head.slotValid[0] = 0;
            trackers[i].noCorner = 1;
        }
    } else {
        for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--) {
            Vision1CornerTracker *t = &trackers[i];
            t->label = s->frameLabel;
            t->handedOver = 0;
            if (t->head.slotValid[0] != 1)
                continue;
            // The shift comes before the prediction overwrites slot 0, so slot 1 holds the
            // previous frame's position, from which update_prediction measures the motion.
            shift_history(&t->head);
            t->head.position[0] = {t->predX, t->predY};
            t->head.slotValid[0] =
                uint8_t(t->golden ? vision1_search_gold_corner(t, gang, s->fullPicture)
                                  : vision1_search_corner(t, &s->labelMap, s->fullPicture));
        }
    }
    append_trace(trackers);
    return 1;
}

int32_t vision1_replace_corner_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    if (e == nullptr || gang == nullptr)
        return 0;
    Vision1CornerGangState *s = vision1_corner_state(gang);
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    // The rotation must be ready before the loops below, because both kinds of prediction may
    // project through it.
    VIS2_SetMatrixFromIntegratedGyros(e->pitchIncrement[0], e->rollIncrement[0], e->yawIncrement[0],
                                      &s->rotation);
    s->heading = e->yaw[0];
    s->interiorScanSign = e->result->translation[0] > 0.0f ? -1 : 1;

    // Hand-over is completed for all trackers before any cell is reseeded; otherwise a cell could
    // take a fresh corner just before a neighbour's corner arrives. A tracker that left its bounds
    // is cleared even if no neighbour took its corner.
    for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--) {
        Vision1CornerTracker *t = &trackers[i];
        if (t->head.slotValid[0] != 1)
            continue;
        t->noCorner = 0;
        if (vision1_verif_corner_position(gang, t))
            t->head.slotValid[0] = 0;
    }
    // Counted after the hand-over, which moves the golden mark from one tracker to another.
    s->goldenTrackerCount = 0;
    for (int32_t i = 0; i < VISION1_CORNER_TRACKERS; i++)
        s->goldenTrackerCount += trackers[i].golden == 1;

    for (int32_t i = VISION1_CORNER_TRACKERS - 1; i >= 0; i--) {
        Vision1CornerTracker *t = &trackers[i];
        if (t->handedOver != 1 && t->head.slotValid[0] != 1) {
            reseed(gang, s, t);
            continue;
        }
        // May clear slot 0 if even the rotation prediction is rejected; update then skips the
        // tracker and the next replace reseeds it.
        vision1_update_prediction(s, t);
        adapt_radius(t);
        t->head.slotValid[1] = 1;
        // Uses the radius just adapted, so it must follow adapt_radius.
        t->blockLine = (t->radius + t->head.position[0].y) >> 4;
        t->handedOver = 0;
    }
    e->result->cornerReplaceFlag = 0;

    if (s->goldenTrackerCount < 1) {
        s->goldenFrames = 0;
    } else if (s->goldenFrames++ >= kGoldenLifetime) {
        for (int32_t i = 0; i < VISION1_CORNER_TRACKERS; i++)
            trackers[i].golden = 0;
        s->goldenTrackerCount = 0;
        s->goldenFrames = 0;
    }
    return 1;
}

int32_t vision1_verif_corner_position(Vision1Gang *gang, Vision1CornerTracker *t)
{
    const Vision1CornerGangState *s = vision1_corner_state(gang);
    int32_t left = t->cellXMin, right = t->cellXMax, top = t->cellYMin, bottom = t->cellYMax;
    // A golden tracker is not tied to its cell and may roam the whole picture less a 4-pixel
    // border.
    if (t->golden) {
        left = top = 4;
        right = s->fullPicture->width - 5;
        bottom = s->fullPicture->height - 5;
    }
    const Vect2i p = t->head.position[0];
    // Both codes count from 0 to 2, horizontally from left to right and vertically from below to
    // above. A corner beyond the right and top bounds gives 3 * 2 + 2 = 8, the right-above entry.
    const int32_t h = p.x < left ? 0 : (p.x > right ? 2 : 1);
    const int32_t v = p.y > bottom ? 0 : (p.y < top ? 2 : 1);
    if (h == 1 && v == 1)
        return 0;
    const int32_t n = t->neighbours[3 * h + v];
    if (n < 0)
        return 1; // left the grid
    Vision1CornerTracker *target = &vision1_corner_trackers(gang)[n];
    // An active neighbour keeps its own corner, except that an ordinary one gives way to a golden
    // corner.
    if (target->head.slotValid[0] == 1 && (target->golden || !t->golden))
        return 1;
    vision1_copy_corner_tracker_info(t, target);
    return 1;
}

// Copies what belongs to the corner: history, patch, filter, prediction and radius. Index, bounds,
// scan rows and neighbours belong to the cell and stay. The golden mark is moved, not copied, so
// one corner never leaves two golden trackers behind.
void vision1_copy_corner_tracker_info(Vision1CornerTracker *src, Vision1CornerTracker *dst)
{
    dst->head = src->head;
    dst->trackCount = src->trackCount;
    dst->exclXMin = src->exclXMin;
    dst->exclXMax = src->exclXMax;
    dst->exclYMin = src->exclYMin;
    dst->exclYMax = src->exclYMax;
    memcpy(dst->patch, src->patch, sizeof dst->patch);
    dst->framesSincePatch = src->framesSincePatch;
    dst->initialRadius = src->initialRadius;
    dst->radius = src->radius;
    dst->blockLine = src->blockLine;
    dst->filtX = src->filtX;
    dst->filtY = src->filtY;
    dst->velX = src->velX;
    dst->velY = src->velY;
    dst->predX = src->predX;
    dst->predY = src->predY;
    dst->foundRing = src->foundRing;
    dst->golden = src->golden;
    src->golden = 0;
    dst->head.slotValid[0] = 1;
    dst->handedOver = 1;
}

// Restarts the filter at the measured position and takes the shift caused by the rotation about
// the picture centre as velocity. A corner at x = 100 projected to 103.6 gets velocity 3.6 and
// prediction 104. A rejected prediction deactivates the tracker but still returns 1, so callers
// have to look at slot 0.
int32_t vision1_init_prediction(Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    const Vect2i p = t->head.position[0];
    t->filtX = float(p.x);
    t->filtY = float(p.y);
    const Vect2i centre{s->fullPicture->width >> 1, s->fullPicture->height >> 1};
    Vect2f q;
    VIS2_Proj_pointi(&p, &centre, 1.0f, &s->rotation, &q);
    t->velX = q.x - t->filtX;
    t->velY = q.y - t->filtY;
    t->predX = int32_t((t->velX + float(p.x)) + 0.5f);
    t->predY = int32_t((t->velY + float(p.y)) + 0.5f);
    if (!prediction_acceptable(t->predX, t->predY, p)) {
        t->head.slotValid[0] = 0;
        t->predX = p.x;
        t->predY = p.y;
    }
    return 1;
}

int32_t vision1_update_prediction(Vision1CornerGangState *s, Vision1CornerTracker *t)
{
    const double a = 0.9, b = 1.0 - 0.9;
    // Blends 90% measurement with 10% extrapolation. For a measured 110, filtered 100 and velocity
    // 5, the new position is 99 + 10.5 = 109.5 and the new velocity 0.9 * 9.5 + 0.5 = 9.05, which
    // predicts 118. The old filter values enter all four results, so they are replaced only
    // afterwards.
    const float nx = float(a * double(t->head.positionF[0].x) + b * double(t->filtX + t->velX));
    const float ny = float(a * double(t->head.positionF[0].y) + b * double(t->filtY + t->velY));
    const float nvx = float(a * double(nx - t->filtX) + b * double(t->velX));
    const float nvy = float(a * double(ny - t->filtY) + b * double(t->velY));
    t->filtX = nx;
    t->filtY = ny;
    t->velX = nvx;
    t->velY = nvy;
    const Vect2i p = t->head.position[0], last = t->head.position[1];
    // Below 2 pixels of movement the rotation predicts instead: a step of (1, 1) gives 2 and falls
    // back, a step of (2, 0) gives 4 and keeps the filter.
    if ((p.x - last.x) * (p.x - last.x) + (p.y - last.y) * (p.y - last.y) < 4)
        return vision1_init_prediction(s, t);
    t->predX = int32_t(nx + nvx);
    t->predY = int32_t(ny + nvy);
    if (!prediction_acceptable(t->predX, t->predY, p))
        return vision1_init_prediction(s, t);
    return 1;
}

int32_t vision1_release_corner_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    Vision1CornerGangState *s = vision1_corner_state(gang);
    // The scan rows hang off the trackers, and the label map and row arrays off the state, so each
    // owner is freed after what it holds.
    each_tracker_down(gang, vision1_release_corner_tracker);
    free(gang->trackers);
    gang->trackers = nullptr;
    free(s->labelMap.pixels);
    free(s->segments);
    free(s->rowLast);
    free(s->rowFirst);
    free(s->segmentCounts);
    free(s);
    gang->state = nullptr;
    return 1;
}

int32_t vision1_release_corner_tracker(Vision1CornerGangState *, Vision1CornerTracker *t)
{
    free(t->scanRows);
    t->scanRows = nullptr;
    return 1;
}
