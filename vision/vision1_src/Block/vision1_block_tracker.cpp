/*
 * Follows a fixed grid of picture blocks from frame to frame by the sum of absolute differences
 * (SAD). The update searches the new picture for the templates cut from an earlier one, then draws
 * the marks and writes status and position to the engine's result. The replacement comes after it:
 * it cuts new templates at the same grid points and may predict the next displacement from the one
 * just found. Replacing before updating would match a picture against itself. A reset also cuts
 * new templates, but drops the current match and predicts nothing.
 */
#include "vision1_src/Block/vision1_block_tracker.h"

#include <stdlib.h>
#include <string.h>

#include "common/projection.h"
#include "common/rotation.h"
#include "vision1_src/vision1_drawing.h"

namespace
{

// Rings are 2 pixels apart, so the search reaches 11 * 2 = 22 pixels from its start and the final
// refinement one more. Raising kRings widens the area read around the start, which
// VISION1_BLOCK_MARGIN has to cover.
enum { kRings = 11, kRefineAt = 12, kHistorySlots = 5, kMarkSize = 5 };

int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Marks the tracker as lost. Its positions are left alone, so the last one found is still drawn
// and reported.
void clear_valid(Vision1BlockTracker *t)
{
    memset(t->head.slotValid, 0, 4);
}

// Template cut with a fresh prediction; shared by replacement and reset.
void recut(Vision1BlockTracker *t, const Vision1Picture *picture)
{
    // Must precede the copy, which cuts the template around searchStart; after a search that still
    // holds the predicted start.
    t->searchStart = t->reference;
    t->prediction = {0, 0};
    t->contrast = vision1_copy_block(t, picture);
    // A flat block matches almost anywhere, so it sits out the search until a later cut has enough
    // contrast.
    t->active = t->contrast >= VISION1_BLOCK_MIN_CONTRAST;
}

struct Best {
    int32_t sad;
    Vect2i at;
};

// Takes the candidate when strictly better; true when it is below `stop`.
bool consider(Vision1BlockTracker *t, const Vision1Picture *p, Best &best, int32_t x, int32_t y,
              int32_t stop)
{
    const int32_t sad = vision1_get_block_sad(t, x, y, p);
    // Strictly less, so the earliest candidate wins a tie; as the search works outwards, that
    // favours the smaller move.
    if (sad < best.sad)
        best = {sad, {x, y}};
    return sad < stop;
}

void track(Vision1TrackerEngine *e, Vision1BlockTracker *t)
{
    Vision1TrackerHead &h = t->head;
    if (!t->active) {
        clear_valid(t);
        return;
    }
    const Vect2i start = {t->reference.x + t->prediction.x, t->reference.y + t->prediction.y};
    t->searchStart = vision1_block_clamp_start(start, e->picture.width, e->picture.height);
    // On failure the displacement keeps its old value, but the cleared flags stop the replacement
    // from using it.
    if (!vision1_get_best_match(t, &e->picture)) {
        t->prediction = {0, 0};
        clear_valid(t);
        return;
    }
    // Each search starts again from the fixed reference, so the older trail is moved back by the
    // last displacement to join up with it. With reference (100, 100) and a last move of (4, 0),
    // old slot 1 becomes slot 2 at (96, 100). d has to be taken before the slots change, and the
    // loop runs downwards so that each slot reads its neighbour's old value.
    const Vect2i d = {h.position[0].x - h.position[1].x, h.position[0].y - h.position[1].y};
    for (int32_t k = kHistorySlots - 1; k >= 2; k--)
        h.position[k] = {h.position[k - 1].x - d.x, h.position[k - 1].y - d.y};
    h.position[1] = t->reference;
    h.position[0] = {t->reference.x + t->displacement.x, t->reference.y + t->displacement.y};
    memmove(h.slotValid + 1, h.slotValid, kHistorySlots - 1);
    h.slotValid[0] = 1;
    for (int32_t k = 0; k < kHistorySlots; k++)
        h.positionF[k] = {float(h.position[k].x), float(h.position[k].y)};
}

void draw_marks(Vision1TrackerEngine *e, const Vision1BlockTracker *t)
{
    const Vision1TrackerHead &h = t->head;
    if (h.slotValid[0] != 1) {
        vision1_trace_cross(h.position[0], kMarkSize, 255, &e->drawPicture);
        return;
    }
    // A segment needs both of its ends valid, so the trail breaks where a match was missed.
    for (int32_t k = kHistorySlots - 2; k >= 0; k--)
        if (h.slotValid[k + 1] && h.slotValid[k])
            vision1_trace_segment(h.position[k + 1], h.position[k], 0, &e->drawPicture);
    vision1_trace_cross(h.position[0], kMarkSize, 0, &e->drawPicture);
}

template <typename Op> void for_each_tracker(Vision1Gang *gang, Op op)
{
    Vision1BlockGangState *s = vision1_block_state(gang);
    Vision1BlockTracker *trackers = vision1_block_trackers(gang);
    // Runs from the last tracker to the first; the numbering in vision1_init_block_tracker_gang
    // depends on this order.
    for (int32_t i = s->trackerCount - 1; i >= 0; i--)
        op(s, &trackers[i]);
}

} // namespace

// Keeps a start at least the margin away from each edge, since the SAD and copy loops don't check
// bounds. For a width of 320 the largest x kept is 319 - m. The picture must be larger than twice
// the margin in both directions.
Vect2i vision1_block_clamp_start(Vect2i p, int32_t w, int32_t h)
{
    const int32_t m = VISION1_BLOCK_MARGIN;
    if (p.x < m)
        p.x = m;
    else if (p.x >= w - m)
        p.x = w - m - 1;
    if (p.y < m)
        p.y = m;
    else if (p.y >= h - m)
        p.y = h - m - 1;
    return p;
}

int32_t vision1_init_block_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    auto *s = static_cast<Vision1BlockGangState *>(calloc(1, sizeof(Vision1BlockGangState)));
    s->columns = VISION1_BLOCK_COLUMNS;
    s->rows = VISION1_BLOCK_ROWS;
    s->trackerCount = VISION1_BLOCK_TRACKERS;
    // Holds the address, so the trackers see whatever picture the engine has at the time of a
    // call; the engine must outlive this state.
    s->picture = &e->picture;
    s->result = e->result;
    s->rotation = Matrix33f_IDENTITY;
    gang->state = s;
    gang->trackers = calloc(VISION1_BLOCK_TRACKERS, sizeof(Vision1BlockTracker));
    // Counts down in step with for_each_tracker, so index equals the tracker's place in the array.
    // State and trackers must be set on the gang before the loop reads them.
    int32_t index = VISION1_BLOCK_TRACKERS;
    for_each_tracker(gang, [&](Vision1BlockGangState *st, Vision1BlockTracker *t) {
        t->index = --index;
        t->gang = gang;
        vision1_init_block_tracker(st, t);
    });
    return 1;
}

int32_t vision1_init_block_tracker(Vision1BlockGangState *s, Vision1BlockTracker *t)
{
    const int32_t c = t->index % s->columns, r = t->index / s->columns;
    // Centre of the tracker's grid cell. The division comes first and truncates: with a width of
    // 320 and 8 columns, say, 320 / 16 = 20 puts the first two columns at 20 and 60.
    const int32_t x = (s->picture->width / (2 * s->columns)) * (2 * c + 1);
    const int32_t y = (s->picture->height / (2 * s->rows)) * (2 * r + 1);
    t->reference = t->searchStart = {x, y};
    const int32_t half = VISION1_BLOCK_HALF;
    t->box[0] = x - half;
    t->box[1] = x + half;
    t->box[2] = y - half;
    t->box[3] = y + half;
    vision1_copy_block(t, s->picture);
    t->bestSad = VISION1_BLOCK_WORST_SAD;
    t->prediction = t->displacement = {0, 0};
    // The contrast returned by the cut above isn't kept, so the tracker starts inactive and
    // searches only after a replacement or reset has cut it again.
    t->active = 0;
    for (int32_t k = 0; k < 4; k++) {
        t->head.position[k] = {x, y};
        t->head.positionF[k] = {float(x), float(y)};
        t->head.slotValid[k] = 0;
    }
    return 1;
}

// Copies the block around searchStart row by row and returns its contrast, the brightest minus the
// darkest pixel: values from 40 to 90 give 50.
int32_t vision1_copy_block(Vision1BlockTracker *t, const Vision1Picture *p)
{
    const uint8_t *src = p->pixels + (t->searchStart.y - VISION1_BLOCK_HALF) * p->width +
                         (t->searchStart.x - VISION1_BLOCK_HALF);
    int32_t lo = 255, hi = 0;
    for (int32_t r = 0; r < VISION1_BLOCK_SIDE; r++, src += p->width)
        for (int32_t c = 0; c < VISION1_BLOCK_SIDE; c++) {
            const int32_t v = src[c];
            t->templ[r * VISION1_BLOCK_SIDE + c] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    return hi - lo;
}

int32_t vision1_get_block_sad(const Vision1BlockTracker *t, int32_t x, int32_t y,
                              const Vision1Picture *p)
{
    const uint8_t *src = p->pixels + (y - VISION1_BLOCK_HALF) * p->width + (x - VISION1_BLOCK_HALF);
    int32_t sad = 0;
    for (int32_t r = 0; r < VISION1_BLOCK_SIDE; r++, src += p->width)
        for (int32_t c = 0; c < VISION1_BLOCK_SIDE; c++)
            sad += abs(t->templ[r * VISION1_BLOCK_SIDE + c] - int32_t(src[c]));
    return sad;
}

int32_t vision1_get_best_match(Vision1BlockTracker *t, const Vision1Picture *p)
{
    static const int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    // Both limits scale with the template's contrast. For a contrast of 48, a match needs a mean
    // difference below 48 per pixel, and one below 48 / 12 = 4 ends the ring search early.
    const int32_t accept = t->contrast * VISION1_BLOCK_SIDE * VISION1_BLOCK_SIDE;
    const int32_t stop = accept / kRefineAt;
    const int32_t x0 = t->searchStart.x, y0 = t->searchStart.y;
    Best best{VISION1_BLOCK_WORST_SAD, {x0, y0}};
    bool done = consider(t, p, best, x0, y0, stop);
    for (int32_t r = 1; r <= kRings && !done; r++) {
        // Each ring starts at its top left corner and goes right, down, left and up, 2 * r steps
        // of 2 pixels a side. Stepping before testing makes the corner the last candidate, so no
        // position is tested twice. All the rings and the centre make 23 * 23 = 529 candidates.
        int32_t x = x0 - 2 * r, y = y0 - 2 * r;
        for (int32_t side = 0; side < 4 && !done; side++)
            for (int32_t step = 0; step < 2 * r && !done; step++) {
                x += 2 * dx[side];
                y += 2 * dy[side];
                done = consider(t, p, best, x, y, stop);
            }
    }
    // A copy, because consider() may move best.at while the eight neighbours of this point are
    // tested. They fill in the odd offsets that the 2 pixel steps skip; a stop of 0 is never
    // reached, so all eight are tested.
    const Vect2i c = best.at;
    for (int32_t x = c.x - 1; x <= c.x + 1; x++) {
        consider(t, p, best, x, c.y - 1, 0);
        consider(t, p, best, x, c.y + 1, 0);
    }
    consider(t, p, best, c.x - 1, c.y, 0);
    consider(t, p, best, c.x + 1, c.y, 0);
    t->bestSad = best.sad;
    if (best.sad >= accept)
        return 0;
    // Measured from the reference, not from searchStart, so the displacement includes the
    // prediction.
    t->displacement = {best.at.x - t->reference.x, best.at.y - t->reference.y};
    return 1;
}

int32_t vision1_update_block_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    for_each_tracker(gang, [&](Vision1BlockGangState *, Vision1BlockTracker *t) {
        track(e, t);
        draw_marks(e, t);
        // The status is 1 for a lost tracker and 2 for a matched one.
        e->result->trackerStatus[t->index] = t->head.slotValid[0] + 1;
        e->result->trackerPosition[t->index] = t->head.position[0];
    });
    return 1;
}

int32_t vision1_replace_block_tracker(Vision1BlockGangState *s, Vision1BlockTracker *t)
{
    // Clears the prediction as well, so each early return below leaves the next search starting at
    // the reference.
    recut(t, s->picture);
    if (!t->active || t->head.slotValid[0] != 1)
        return 1;
    // With no valid result these values pass the test below, and the displacement is used as the
    // prediction unchecked.
    float v = 1.0f, w = 0.0f;
    if (s->result->valid) {
        const Vect2i centre = {s->picture->width / 2, s->picture->height / 2};
        VIS2_Proj_pointi(&t->head.position[0], &centre, 1.0f, &s->rotation, &t->projected);
        const float ax = t->projected.x - float(t->reference.x + t->displacement.x);
        const float ay = t->projected.y - float(t->reference.y + t->displacement.y);
        const float *tr = s->result->translation;
        // Dot product of the rotation-corrected offset with the translation, whose two components
        // are swapped against the image axes. Zero or less means the block moved against the
        // translation.
        const float along = ax * tr[1] + ay * tr[0];
        if (along <= 0.0f)
            return 1;
        v = along * along;
        // Comparing squares avoids a root: v > w holds when the squared cosine of the angle
        // between the two exceeds 1/8, an angle below about 69 degrees. Offset (2, 0) with
        // translation (0, 3) gives v = 36 and w = 4 * 9 / 8 = 4.5, so the prediction is taken.
        w = (ax * ax + ay * ay) * s->lastSpeedSq / 8.0f;
    }
    if (v > w) {
        const int32_t m = VISION1_BLOCK_MAX_PREDICTION;
        t->prediction = {clamp(t->displacement.x, -m, m), clamp(t->displacement.y, -m, m)};
    }
    return 1;
}

int32_t vision1_replace_block_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    if (block_tracking_ready == 0)
        return vision1_reset_block_tracker_gang(e, gang);
    Vision1BlockGangState *s = vision1_block_state(gang);
    Matrix33f b, a, c, cT;
    VIS2_SetMatrixFromEuler_Base(e->pitch[1], e->roll[1], e->yaw[1] - e->yaw[0], &b);
    VIS2_Matrix33f_Multiply(&a, &b, &e->cameraRotation);
    VIS2_Matrix33f_Multiply(&c, &e->attitudeRotation, &e->cameraRotation);
    // The transpose serves as the inverse, which holds as long as both factors are pure rotations.
    VIS2_Matrix33f_Transpose(&cT, &c);
    VIS2_Matrix33f_Multiply(&s->rotation, &cT, &a);
    s->result = e->result;
    const float *tr = s->result->translation;
    // The rotation, result and squared speed must all be set before the loop, as each tracker's
    // replacement reads them.
    s->lastSpeedSq = s->result->valid ? tr[0] * tr[0] + tr[1] * tr[1] : 0.0f;
    for_each_tracker(gang, vision1_replace_block_tracker);
    return 1;
}

int32_t vision1_reset_block_tracker(Vision1BlockGangState *s, Vision1BlockTracker *t)
{
    recut(t, s->picture);
    // The next match shifts this 0 into slot 1, so the new position isn't joined to the old trail.
    t->head.slotValid[0] = 0;
    return t->contrast;
}

int32_t vision1_reset_block_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    for_each_tracker(gang, vision1_reset_block_tracker);
    return 1;
}

int32_t vision1_release_block_tracker(Vision1BlockGangState *, Vision1BlockTracker *)
{
    return 1;
}

int32_t vision1_release_block_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    // Must come before the frees, because the loop reads the tracker count from the state.
    for_each_tracker(gang, vision1_release_block_tracker);
    free(gang->trackers);
    free(gang->state);
    gang->trackers = gang->state = nullptr;
    return 1;
}
