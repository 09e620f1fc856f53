/*
 * Runs the per-frame life of a gang of corner trackers, which share the gang's pyramid and corner
 * lists. Corners are listed on pyramid level 2, while searches and cells use level 1. Tracking
 * moves each locked tracker's histories back one slot and searches from its predicted position;
 * replacement then checks the cells, refills idle trackers and feeds the new positions to the
 * predictors that the next search reads. Frame selection reads the resulting histories, so it
 * comes after both steps. A countdown, the last flow and the number of locks decide when to leave
 * this path.
 */
#include "motion/corner_tracking.h"

#include <algorithm>
#include <cmath>

#include "motion/corner_tracker.h"

namespace
{

constexpr int32_t kMaxTrackers = 20;
constexpr int32_t kMaxDepth = 4;
constexpr int32_t kMinLocked = 4;
constexpr float kMaxSquaredFlow = 64.0f; // 8 pixels
constexpr int32_t kMaxDeviation = 120;   // squared pixels between two depths
constexpr int32_t kMeanSquaredShift = 9; // squared pixels per tracker before stopping

template <typename T> void shift_history(T (&h)[5])
{
    // Runs from the oldest slot down so that each value is read before it is overwritten; slot 0
    // keeps its old value until the caller replaces it.
    for (int32_t k = 4; k > 0; k--)
        h[k] = h[k - 1];
}

Vect2f minus(Vect2f a, Vect2f b)
{
    return Vect2f{a.x - b.x, a.y - b.y};
}

int32_t tracker_count(const CornerTrackerGang *gang)
{
    // The upper bound keeps indices within the fixed arrays of corner_tracking_select_frames; a
    // negative count becomes 0, so the loops do nothing.
    return std::clamp(gang->lists->trackerCount, 0, kMaxTrackers);
}

TrackWindow cell_of(const CornerTrackerGang *gang, const CornerTracker &t)
{
    TrackWindow cell;
    VIS2_Tracker_Get_Initial_Life_Window(&t, &cell, gang->pyramid[1].width,
                                         gang->pyramid[1].height);
    return cell;
}

// Rotation since the frame of age k above the tolerance on any axis (yaw first).
bool turned(const AttitudeArray *ring, int32_t k, float tolerance)
{
    const AttitudeEntry *a0 = VIS2_Attitude_GetAttitude(ring, 0);
    const AttitudeEntry *ak = VIS2_Attitude_GetAttitude(ring, k);
    for (int32_t c = 2; c >= 0; c--)
        if (std::fabs(a0->angles[c] - ak->angles[c]) > tolerance)
            return true;
    return false;
}

} // namespace

int32_t VIS2_CornerTracking_Precompute(CornerTrackerGang *gang)
{
    return VIS2_Corner_Search(&gang->lists->levelLists[2], &gang->pyramid[2]);
}

void VIS2_CornerTracking_Track(CornerTrackerGang *gang)
{
    const int32_t n = tracker_count(gang);
    for (int32_t i = 0; i < n; i++) {
        CornerTracker &t = gang->trackers[i];
        if (t.locked != 1)
            continue;
        shift_history(t.positions);
        shift_history(t.subpixel);
        // The search starts from positions[0], so the prediction goes in only after the shift has
        // saved the last position in slot 1.
        t.positions[0] = gang->predictors[i].predicted;
        t.locked = uint8_t(VIS2_CornerTracker_CornerSearch(
            &t, &gang->predictors[i], &gang->lists->levelLists[2], &gang->pyramid[1]));
        if (t.locked == 1) {
            // Moves the flags back by one over four slots, one for each depth that frame selection
            // can test.
            std::copy_backward(t.history, t.history + 3, t.history + 4);
            t.history[0] = 1;
        } else {
            VIS2_Unlock_Tracker(&t);
        }
    }
}

void VIS2_CornerTracking_Replace(CornerTrackerGang *gang)
{
    const int32_t n = tracker_count(gang);
    // The cell checks finish before the second loop fills idle trackers, since a tracker leaving
    // its cell can only be handed to a neighbour that is still free.
    for (int32_t i = n - 1; i >= 0; i--) {
        CornerTracker &t = gang->trackers[i];
        if (t.locked != 1)
            continue;
        const TrackWindow cell = cell_of(gang, t);
        if (!VIS2_Tracker_Verify_Position(&t, &gang->predictors[i], &cell, gang->trackers,
                                          gang->predictors))
            VIS2_Unlock_Tracker(&t);
    }
    for (int32_t i = n - 1; i >= 0; i--) {
        CornerTracker &t = gang->trackers[i];
        PositionPredictor &p = gang->predictors[i];
        if (t.locked == 1) {
            VIS2_Predictor_Update(&p, t.positions[0], t.positions[1]);
            continue;
        }
        VIS2_Unlock_Tracker(&t);
        const TrackWindow cell = cell_of(gang, t);
        t.locked = uint8_t(
            VIS2_Tracker_Init_Corner(&t, &cell, &gang->lists->levelLists[2], &gang->pyramid[1]));
        // A new lock starts its predictor afresh, as the older positions do not belong to this
        // corner; without a lock the position rests at the middle of the cell.
        if (t.locked == 1)
            VIS2_Predictor_Init(&p, t.positions[0]);
        else
            t.positions[0] = Vect2i{(cell.xmin + cell.xmax) / 2, (cell.ymin + cell.ymax) / 2};
    }
}

int32_t VIS2_CornerTracking_SwitchAlgorithm(CornerTrackerGang *gang)
{
    // Tests the value from before the decrement: a countdown of 2 gives three calls that return 0
    // (for 2, 1 and 0), and the fourth goes on to the tests below.
    const int32_t c = gang->switchCountdown--;
    if (c >= 0)
        return 0;
    const Vect2f f = gang->lastFlow;
    if (f.x * f.x + f.y * f.y >= kMaxSquaredFlow)
        return 1;
    const int32_t n = tracker_count(gang);
    if (n == 0)
        return 1;
    int32_t locked = 0;
    for (int32_t i = 0; i < n; i++)
        locked += gang->trackers[i].locked == 1;
    return locked < kMinLocked ? 1 : 0;
}

void VIS2_CornerTracking_UnlockAllTrackers(CornerTrackerGang *gang)
{
    for (int32_t i = tracker_count(gang) - 1; i >= 0; i--)
        VIS2_Unlock_Tracker(&gang->trackers[i]);
}

void VIS2_CornerTracking_ForceUpdate(CornerTrackerGang *gang, const PyramidLevel *picture)
{
    for (int32_t i = tracker_count(gang) - 1; i >= 0; i--) {
        CornerTracker &t = gang->trackers[i];
        // The copy needs somewhere to put mid-range and range, but only the template is kept.
        int32_t mid, range;
        if (t.locked == 1)
            VIS2_Vision_Copy(picture, t.templ, t.positions[0], &mid, &range);
    }
}

int32_t corner_tracking_select_frames(CornerTrackerGang *gang, const AttitudeArray *ring,
                                      CornerTracker **trackers, PositionPredictor **predictors,
                                      int32_t *count, int32_t *depth)
{
    const int32_t n = tracker_count(gang);
    bool candidate[kMaxTrackers] = {};
    Vect2f d[kMaxTrackers] = {};
    for (int32_t i = 0; i < n; i++) {
        const CornerTracker &t = gang->trackers[i];
        candidate[i] = t.locked == 1 && t.history[0] == 1;
        // Starts from the one-frame displacement, so at depth 1 each candidate is compared with
        // itself and its deviation is zero.
        if (candidate[i])
            d[i] = minus(t.subpixel[1], t.subpixel[0]);
    }

    int32_t lists[kMaxDepth + 1][kMaxTrackers];
    int32_t lengths[kMaxDepth + 1] = {};
    int32_t found = -1;
    float tolerance = 0.0f;
    for (int32_t k = 1; k <= kMaxDepth; k++) {
        // Older frames are allowed more rotation: the limit is about 0.1 at depth 1 and 0.3 at
        // depth 3.
        tolerance += 0.1f;
        if (turned(ring, k, tolerance) || n < 1) {
            // Falls back to the last depth that passed; at k = 1 that is 0, which means no
            // selection.
            found = k - 1;
            break;
        }
        float energy = 0.0f;
        for (int32_t i = 0; i < n; i++) {
            const CornerTracker &t = gang->trackers[i];
            if (!candidate[i] || t.history[k - 1] != 1)
                continue;
            const Vect2f D = minus(t.subpixel[k], t.subpixel[0]);
            const Vect2f e = minus(D, d[i]);
            // Compares the displacement over k frames with the last accepted one. After (3, 0), a
            // value of (13, 0) deviates by 100 and stays, (14, 0) deviates by 121 and is dropped,
            // and (-1, 0) is dropped because its dot product of -3 shows a reversal.
            if (int32_t(e.x * e.x + e.y * e.y) < kMaxDeviation &&
                int32_t(D.x * d[i].x + D.y * d[i].y) >= 0) {
                lists[k][lengths[k]++] = i;
                d[i] = D;
                energy += D.x * D.x + D.y * D.y;
            } else {
                candidate[i] = false;
            }
        }
        if (lengths[k] == 0) {
            found = k - 1;
            break;
        }
        found = k;
        // Stops once the mean squared displacement exceeds 9, a shift of about 3 pixels, but keeps
        // this depth: with 5 trackers an energy of 50 is over 45, so older frames are not tried.
        if (float(kMeanSquaredShift * lengths[k]) < energy)
            break;
    }

    if (found < 1) {
        *count = 0;
        // The depth is left unwritten here, so a caller must test the result before reading it.
        return 0;
    }
    for (int32_t j = lengths[found] - 1; j >= 0; j--) {
        trackers[j] = &gang->trackers[lists[found][j]];
        predictors[j] = &gang->predictors[lists[found][j]];
    }
    *count = lengths[found];
    *depth = found;
    return 1;
}
