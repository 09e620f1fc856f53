/*
 * Chooses the trackers and the frame distance from which motion is to be estimated. The corner and
 * hybrid block selectors step back through up to four earlier frames, drop trackers whose
 * displacement changes abruptly, and leave their answer in the engine's selected list,
 * selectedCount and subSampling. Golden corner trackers go to a separate list, checked against the
 * motion of the ordinary ones. The remaining functions judge whether speed and gradient suit the
 * optical gang, and put corner trackers back into an inactive state. List entries point into the
 * gang's own tracker array.
 */
#include "vision1_src/vision1_selection.h"

#include <math.h>

#include "vision1_src/Block/vision1_block_tracker.h"
#include "vision1_src/Corner/corner_records.h"
#include "vision1_src/Optical/vision1_optical_tracker.h"

namespace
{

enum {
    kLevels = 4,
    kMaxChangeSq = 144, // displacement changes of 12 pixels or more break a track
    kMinLevelTrackers = 5,
    kMinBlockTrackers = 3,
    kGoldenWindow = 2,
    kSpeedThresholdSq = 64,
    kMinStrongPixels = 200,
    kMinMeanGradient = 225,
};
constexpr double kToleranceStep = 0.1;

// Holds at most VISION1_MAX_TRACKERS pointers; add relies on the gang's tracker count staying
// within that.
struct List {
    Vision1TrackerHead *items[VISION1_MAX_TRACKERS];
    int32_t n = 0;
    void add(Vision1TrackerHead *h) { items[n++] = h; }
};

void take(Vision1TrackerEngine *e, const List &l)
{
    for (int32_t i = 0; i < l.n; i++)
        e->selected[i] = l.items[i];
    e->selectedCount = l.n;
}

// Returns the largest of the three angle changes since frame k. fmax ignores a NaN operand, hence
// the explicit check; the INFINITY returned instead exceeds any finite tolerance and ends the
// search.
double attitude_change(const Vision1TrackerEngine *e, int32_t k)
{
    const double dy = fabsf(e->yaw[0] - e->yaw[k]), dr = fabsf(e->roll[0] - e->roll[k]);
    const double dp = fabsf(e->pitch[0] - e->pitch[k]);
    // A NaN difference must not pass as small.
    if (!isfinite(dy) || !isfinite(dr) || !isfinite(dp))
        return INFINITY;
    return fmax(dy, fmax(dr, dp));
}

enum class Tolerance { Fixed, Growing };

// Measures each displacement from the current frame back to frame k and compares it with the one
// found at the level before. The deepest level that still has trackers wins, unless enough motion
// is found sooner. Returns 0 with nothing selected if even level 1 is empty.
int32_t select_corner(Vision1TrackerEngine *e, Vision1Gang *gang, Tolerance mode)
{
    e->selectedCount = 0;
    const int32_t n = vision1_corner_state(gang)->trackerCount;
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    bool usable[VISION1_MAX_TRACKERS];
    Vect2f d[VISION1_MAX_TRACKERS];
    for (int32_t i = n - 1; i >= 0; i--) {
        const Vision1TrackerHead &h = trackers[i].head;
        usable[i] = h.slotValid[0] && h.slotValid[1];
        d[i] = {h.positionF[0].x - h.positionF[1].x, h.positionF[0].y - h.positionF[1].y};
    }
    // Levels alternate between two lists, so the last good one survives while the next is built.
    // If level 3 ends up empty, choice stays 2 and lists[0] is still intact.
    List lists[2];
    int32_t choice = 0;
    double t = 0.0;
    for (int32_t k = 1; k <= kLevels; k++) {
        t += kToleranceStep;
        const double change = attitude_change(e, k);
        // Growing mode lifts the tolerance until it covers the change, and the lift carries over:
        // a change of 0.35 at level 1 raises t from 0.1 to 0.4, so level 2 starts at 0.5. An
        // infinite change must skip this loop, which would never finish.
        if (mode == Tolerance::Growing && isfinite(change))
            while (change > t)
                t += kToleranceStep;
        if (change > t)
            break;
        List &level = lists[k & 1];
        level.n = 0;
        double sum = 0.0;
        for (int32_t i = n - 1; i >= 0; i--) {
            Vision1TrackerHead &h = trackers[i].head;
            if (!usable[i] || !h.slotValid[k] || !h.slotValid[0])
                continue;
            const Vect2f m = {h.positionF[0].x - h.positionF[k].x,
                              h.positionF[0].y - h.positionF[k].y};
            const float cx = m.x - d[i].x, cy = m.y - d[i].y;
            // The dot product rejects a reversed direction. With an earlier displacement of (3,
            // 0), (14, 0) passes because 11 squared is 121, while (15, 0) reaches 144 and fails.
            if (cx * cx + cy * cy < float(kMaxChangeSq) && m.x * d[i].x + m.y * d[i].y >= 0.0f) {
                level.add(&h);
                sum += double(m.x * m.x + m.y * m.y);
                d[i] = m;
            } else {
                // A dropped tracker stays out of all deeper levels.
                usable[i] = false;
            }
        }
        if (level.n == 0)
            break;
        choice = k;
        // Stops once the mean squared displacement exceeds 4, that is 2 pixels. Five trackers that
        // moved 3 pixels sum to 45, above 20, and stop here; at 2 pixels each the search goes
        // further back for a longer baseline.
        if ((sum > 4.0 * level.n && level.n >= kMinLevelTrackers) || k == kLevels)
            break;
    }
    e->subSampling = choice;
    if (choice == 0)
        return 0;
    take(e, lists[choice & 1]);
    return 1;
}

int32_t select_optical(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    // selectedCount is an input here: it must already be positive for the gang's first tracker to
    // be selected.
    if (e->selectedCount > 0) {
        e->selectedCount = 1;
        e->subSampling = 1;
        e->selected[0] = &vision1_optical_trackers(gang)->head;
    } else {
        e->subSampling = 0;
    }
    return 1;
}

Vect2i displacement(const Vision1TrackerHead &h, int32_t newer, int32_t older)
{
    return {h.position[newer].x - h.position[older].x, h.position[newer].y - h.position[older].y};
}

} // namespace

int32_t vision1_select_best_sub_sampling_block(Vision1TrackerEngine *e, Vision1Gang *)
{
    e->subSampling = 0;
    e->selectedCount = 0;
    return 0;
}

int32_t vision1_select_best_sub_sampling_corner(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    return select_corner(e, gang, Tolerance::Fixed);
}

int32_t vision1_select_hybrid_best_sub_sampling_corner(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    return select_corner(e, gang, Tolerance::Growing);
}

int32_t vision1_select_hybridco_best_sub_sampling_corner(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    return select_corner(e, gang, Tolerance::Growing);
}

// Unlike the corner selection, this compares successive one-frame displacements, so a gradual
// change of speed can build up over the levels. It needs three trackers at level 1, otherwise it
// returns 0 with an empty selection.
int32_t vision1_select_hybrid_best_sub_sampling_block(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    e->subSampling = 0;
    e->selectedCount = 0;
    const int32_t n = vision1_block_state(gang)->trackerCount;
    Vision1BlockTracker *trackers = vision1_block_trackers(gang);
    bool usable[VISION1_MAX_TRACKERS];
    Vect2i d[VISION1_MAX_TRACKERS];
    List lists[2];
    for (int32_t i = n - 1; i >= 0; i--) {
        Vision1TrackerHead &h = trackers[i].head;
        usable[i] = h.slotValid[0];
        d[i] = displacement(h, 0, 1);
        if (usable[i])
            lists[1].add(&h);
    }
    if (lists[1].n < kMinBlockTrackers)
        return 0;
    e->subSampling = 1;
    for (int32_t k = 2; k <= kLevels; k++) {
        List &level = lists[k & 1];
        level.n = 0;
        for (int32_t i = n - 1; i >= 0; i--) {
            Vision1TrackerHead &h = trackers[i].head;
            if (!usable[i] || !h.slotValid[k - 1])
                continue;
            const Vect2i m = displacement(h, k - 1, k);
            const int32_t cx = m.x - d[i].x, cy = m.y - d[i].y;
            if (m.x * d[i].x + m.y * d[i].y >= 0 && cx * cx + cy * cy < kMaxChangeSq) {
                level.add(&h);
                d[i] = m;
            } else {
                usable[i] = false;
            }
        }
        // subSampling stays at the previous level, whose list has the other parity and was not
        // overwritten.
        if (level.n < kMinBlockTrackers)
            break;
        e->subSampling = k;
    }
    take(e, lists[e->subSampling & 1]);
    return 1;
}

int32_t vision1_select_best_sub_sampling_optical(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    return select_optical(e, gang);
}

int32_t vision1_select_hybridco_best_sub_sampling_optical(Vision1TrackerEngine *e,
                                                          Vision1Gang *gang)
{
    return select_optical(e, gang);
}

// Averages the current displacement of the valid ordinary trackers, then accepts golden ones that
// lie less than 2 pixels from that mean on both axes. With a mean x of 3.4, a golden displacement
// of 5 passes and 6 does not.
int32_t vision1_select_golden_trackers(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    const int32_t n = vision1_corner_state(gang)->trackerCount;
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    int32_t count = 0;
    Vect2i sum = {0, 0};
    for (int32_t i = n - 1; i >= 0; i--) {
        const Vision1CornerTracker &t = trackers[i];
        if (t.golden || !t.head.slotValid[0])
            continue;
        const Vect2i d = displacement(t.head, 0, 1);
        sum.x += d.x;
        sum.y += d.y;
        count++;
    }
    e->goldenCount = 0;
    // With fewer than five references the mean is not used and every golden tracker is accepted,
    // which also avoids dividing by a zero count.
    const bool all = count < kMinLevelTrackers;
    const float mx = all ? 0.0f : float(sum.x) / float(count);
    const float my = all ? 0.0f : float(sum.y) / float(count);
    for (int32_t i = n - 1; i >= 0; i--) {
        Vision1CornerTracker &t = trackers[i];
        if (!t.golden)
            continue;
        const Vect2i d = displacement(t.head, 0, 1);
        if (all || (fabsf(float(d.x) - mx) < float(kGoldenWindow) &&
                    fabsf(float(d.y) - my) < float(kGoldenWindow)))
            e->goldenTrackers[e->goldenCount++] = &t.head;
    }
    return 1;
}

int32_t vision1_is_speed_above_threshold(const Vision1TrackerEngine *e)
{
    const Vect2f s = e->screenTranslation;
    // The comparison is on squares, so exactly 8 pixels per frame already counts as above.
    return s.x * s.x + s.y * s.y >= float(kSpeedThresholdSq);
}

int32_t vision1_is_image_suitable(const Vision1TrackerEngine *e, const Vision1Gang *gang)
{
    if (vision1_is_speed_above_threshold(e))
        return 0;
    const Vision1MotionSums &s = vision1_optical_state(gang)->sums[VISION1_LEVEL_HALF];
    // This limit also guarantees a nonzero divisor below.
    if (s.count <= kMinStrongPixels)
        return 0;
    return s.sxx / s.count + s.syy / s.count > kMinMeanGradient;
}

// Parks the corner trackers at the centres of their cells. Clearing slot 0's valid flag makes the
// corner selection skip them, and clearing golden keeps them off the golden list; older slots keep
// their contents.
void vision1_deactivate_trackers(Vision1Gang *gang)
{
    const int32_t n = vision1_corner_state(gang)->trackerCount;
    Vision1CornerTracker *trackers = vision1_corner_trackers(gang);
    for (int32_t i = 0; i < n; i++) {
        Vision1CornerTracker &t = trackers[i];
        const Vect2i c = {(t.cellXMin + t.cellXMax) / 2, (t.cellYMin + t.cellYMax) / 2};
        t.head.position[0] = c;
        t.head.positionF[0] = {float(c.x), float(c.y)};
        t.head.slotValid[0] = 0;
        t.radius = t.foundRing = t.initialRadius;
        t.blockLine = (t.cellYMax + t.initialRadius) / 16;
        t.filtX = float(c.x);
        t.filtY = t.head.positionF[1].y;
        t.velX = t.velY = 0.0f;
        t.predX = c.x;
        t.predY = c.y;
        t.trackCount = 0;
        t.handedOver = t.noCorner = t.golden = 0;
    }
}
