/*
 * Measures one picture translation per frame by solving small 2 x 2 systems at pyramid levels 3, 2
 * and 1, each level starting from the estimate the coarser one left. A shared template runs the
 * estimate, pass, solve and accept steps; the public trackers differ in the pass they plug in and
 * in whether the state belongs to the whole gang or to one zone. That state carries over between
 * frames: the last final motion and the safe motion seed the next estimate, and the safe motion
 * can replace a doubtful solution. Init has to run before a tracker, since it creates the pictures
 * and row arrays the passes work on.
 */
#include "motion/optical_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/rounding.h"
#include "motion/of_getDominantMotion.h"
#include "motion/of_getDominantMotionOverExtents.h"

// Each entry is a quarter of the one before, because halving the picture quarters a squared
// length: 5, 2.5, 1.25 and 0.625 pixels squared, the last two rounded.
const float OF_MIN_NORM[VIS2_OF_LEVELS] = {25.0f, 6.25f, 1.56f, 0.39f};

namespace
{

constexpr int32_t kZoneSide = 5;
// In level-4 pixels; 2 there equals 32 pixels at full resolution.
constexpr float kEstimateLimit = 2.0f;

float dot(const Vect2f &a, const Vect2f &b)
{
    return a.x * b.x + a.y * b.y;
}

Vect2f scaled(const Vect2f &a, float k)
{
    Vect2f out;
    VIS2_Vect2f_MulConst(&out, &a, k);
    return out;
}

int32_t level_height(const Pyramid2 &p, int32_t level)
{
    return p.levels[level].height;
}

// The tracking state of one measurement: the gang's own, or one zone's.
struct TrackState {
    // The references and pointers reach into the gang or zone, so even a const TrackState writes
    // its owner's state and must not outlive it.
    uint8_t &tracked;
    // Entry 0 is the previous frame's final motion until measure() overwrites it near its end.
    Vect2f *levelMotion;
    Vect2f &safeMotion;
    MotionSums *sums;
};

// The coarse-to-fine measurement. pass(L, estimate, sums) fills the sums of level L;
// solved(L, result, motion) sees every solve.
template <typename Pass, typename Solved>
int32_t measure(TrackState s, const AttitudeArray *ring, QualityIndicator *indicator, Pass pass,
                Solved solved)
{
    Vect2f initial;
    // Must come first: it reads `tracked` and levelMotion[0] as the previous frame left them, and
    // both are overwritten below. The result stays in `initial` for the acceptance tests while `e`
    // moves from level to level.
    VIS2_of_InitialEstimate(s.tracked, &s.levelMotion[0], &initial, kEstimateLimit, &s.safeMotion,
                            ring);
    Vect2f e = initial;

    // An accepted solution leaves `e` in pixels of the level just solved, which is the coarser
    // unit the next pass expects.
    pass(3, e, s.sums[3]);
    int32_t r = VIS2_Solve_Motion_Params(&s.sums[3], &s.levelMotion[3]);
    solved(3, r, s.levelMotion[3]);
    // Scale 2 turns the level-4 estimate into level-3 pixels: (1, 0) becomes (2, 0). A failed
    // solve does not end the measurement; level 2 goes on from the scaled estimate.
    vision_dot_test(r, &e, &initial, &s.levelMotion[3], 2);

    pass(2, e, s.sums[2]);
    r = VIS2_Solve_Motion_Params(&s.sums[2], &s.levelMotion[2]);
    solved(2, r, s.levelMotion[2]);
    // Scale 4 serves both fallbacks: the initial estimate is multiplied by 4 to get from level 4
    // to level 2, the safe motion divided by 4 to get there from full resolution.
    vision_of_test(r, &e, &initial, &s.levelMotion[2], OF_MIN_NORM[2], &s.safeMotion, 4);

    pass(1, e, s.sums[1]);
    // Only this result reaches the caller and `tracked`; those of levels 3 and 2 are overwritten.
    r = VIS2_Solve_Motion_Params_withIndicator(&s.sums[1], &s.levelMotion[1], indicator);
    solved(1, r, s.levelMotion[1]);
    vision_of_test(r, &e, &initial, &s.levelMotion[1], OF_MIN_NORM[1], &s.safeMotion, 2);

    e = scaled(e, 2.0f); // level-1 pixels to full resolution
    // Comes after the tests of levels 2 and 1, so they compare with the safe motion of earlier
    // frames and not with this one.
    VIS2_UpdateSafeMotion(r, &e, OF_MIN_NORM[0], &s.safeMotion);
    // Stored even when the level-1 solve failed; `tracked` is then 0, which keeps the next initial
    // estimate from using it.
    s.levelMotion[0] = e;
    s.tracked = uint8_t(r);
    return r;
}

void no_report(int32_t, int32_t, const Vect2f &) {}

// The pass over extents between level L of the current picture and the rectified one.
void pass_over_extents(OpticalTrackerGang *g, int32_t level, const Vect2f &e, MotionSums &sums,
                       const Extents &extents)
{
    const PyramidLevel *current = &g->current.levels[level];
    // The rectified pyramid starts at camera level 1, so its index is one lower: level 3 pairs
    // with index 2, its last. Level 0 has no partner and must not be passed.
    const PyramidLevel *rectified = &g->rectified.levels[level - 1];
    if (level == 1)
        VIS2_Get_Dominant_Motion_over_extents_Select_withIndicator(current, rectified, &e, &sums,
                                                                   &extents, &g->indicator);
    else
        VIS2_Get_Dominant_Motion_over_extents_Select(current, rectified, &e, &sums, &extents);
}

void add_sums(MotionSums &into, const MotionSums &s)
{
    into.Sxx += s.Sxx;
    into.Sxy += s.Sxy;
    into.Syy += s.Syy;
    into.Sxt += s.Sxt;
    into.Syt += s.Syt;
    into.n += s.n;
    // The displacement is not a total, so it is replaced instead of added. The zones of one level
    // are all passed the same estimate.
    into.sx = s.sx;
    into.sy = s.sy;
}

} // namespace

int32_t VIS2_OpticalTracker_Gang_Init(OpticalTrackerGang *gang, int32_t width, int32_t height,
                                      const Pyramid2 *sizing, const Pyramid2 *, uint8_t share)
{
    Pyramid2Config c;
    VIS2_Pyramid2_GetDefaultConfig(&c);
    c.levelCount = 4;
    c.width = width;
    c.height = height;
    c.shareLevel0 = share;
    c.formatLevel0 = share ? FORMAT_INTERLACED : FORMAT_PLANAR;
    c.formatOther = FORMAT_PLANAR;
    VIS2_Pyramid2_Init(&gang->current, &c);
    VIS2_Pyramid2_Init(&gang->previous, &c);

    Pyramid2Config r;
    VIS2_Pyramid2_GetDefaultConfig(&r);
    r.levelCount = 3;
    // Taken from the finished pyramid, so `current` must be initialised before this point. Equal
    // sizes let rectified level L - 1 be compared with current level L.
    r.width = gang->current.levels[1].width;
    r.height = gang->current.levels[1].height;
    r.formatLevel0 = r.formatOther = FORMAT_PLANAR;
    VIS2_Pyramid2_Init(&gang->rectified, &r);
    // A vertical displacement samples rows of the row bounds below; keep them defined.
    for (int32_t k = 0; k < r.levelCount; k++)
        VIS2_Picture_SetBlack(&gang->rectified.levels[k]);

    if (!sizing)
        sizing = &gang->current;
    int32_t zoneRows = 0;
    for (int32_t level = 1; level < VIS2_OF_LEVELS; level++) {
        const size_t rows = size_t(level_height(*sizing, level));
        // Each zone gets arrays of the full level height, because its rows are indexed by picture
        // row and not from the zone's top. Heights of 120, 60 and 30 give zoneRows = 210 and a
        // block of 2 * 210 * 25 = 10500 integers.
        zoneRows += int32_t(rows);
        for (Extents *e : {&gang->extents[level], &gang->searchExtents[level]}) {
            *e = Extents{};
            e->xmin = static_cast<int32_t *>(calloc(rows, sizeof(int32_t)));
            e->xmax = static_cast<int32_t *>(calloc(rows, sizeof(int32_t)));
        }
    }
    // The zones' row arrays: one block, carved per zone and level.
    auto *block = static_cast<int32_t *>(
        calloc(size_t(2) * size_t(zoneRows) * VIS2_OF_ZONES, sizeof(int32_t)));
    // The carving must use the same heights as the size computed above. Zone 0, level 1 has to
    // stay first, since Gang_Free releases the whole block through that pointer.
    for (OpticalZone &z : gang->zones) {
        z = OpticalZone{};
        for (int32_t level = 1; level < VIS2_OF_LEVELS; level++) {
            const int32_t rows = level_height(*sizing, level);
            z.extents[level].xmin = block;
            z.extents[level].xmax = block + rows;
            block += 2 * rows;
        }
    }

    gang->tracked = 0;
    for (Vect2f &m : gang->levelMotion)
        m = Vect2f{0.0f, 0.0f};
    gang->safeMotion = Vect2f{0.0f, 0.0f};
    VIS2_OF_quality_indicator_create(&gang->indicator, width / 2, height / 2);
    return 1;
}

int32_t VIS2_OpticalTracker_Gang_Free(OpticalTrackerGang *gang)
{
    VIS2_Pyramid2_Free(&gang->current);
    VIS2_Pyramid2_Free(&gang->previous);
    VIS2_Pyramid2_Free(&gang->rectified);
    for (int32_t level = 1; level < VIS2_OF_LEVELS; level++) {
        for (Extents *e : {&gang->extents[level], &gang->searchExtents[level]}) {
            free(e->xmin);
            free(e->xmax);
            e->xmin = e->xmax = nullptr;
        }
    }
    // The first zone's first array starts the block.
    free(gang->zones[0].extents[1].xmin);
    // These pointers lead into the block just released, so they are cleared and not freed one by
    // one.
    for (OpticalZone &z : gang->zones)
        for (Extents &e : z.extents)
            e.xmin = e.xmax = nullptr;
    return 1;
}

int32_t VIS2_OpticalTracker_Update_Gang(OpticalTrackerGang *)
{
    return 1;
}

void VIS2_of_InitialEstimate(uint8_t lastResult, const Vect2f *lastMotion, Vect2f *out, float limit,
                             const Vect2f *safeMotion, const AttitudeArray *ring)
{
    if (lastResult != 1) {
        *out = Vect2f{0.0f, 0.0f};
        return;
    }
    // Unsigned subtraction keeps the intervals right when the millisecond counter wraps: 5 -
    // 4294967290 gives 11.
    const uint32_t t0 = VIS2_Attitude_GetAttitude(ring, 0)->timestampMs;
    const uint32_t t1 = VIS2_Attitude_GetAttitude(ring, 1)->timestampMs;
    const uint32_t t2 = VIS2_Attitude_GetAttitude(ring, 2)->timestampMs;
    float k = 0.0f;
    // Equal older timestamps leave k at 0, and with it a zero estimate.
    if (t1 != t2) {
        // Intervals are capped at one frame of a 30 Hz camera.
        const float a = std::min(float(t0 - t1), 33.3f);
        const float b = std::min(float(t1 - t2), 33.3f);
        // The 16 converts full-resolution pixels to level-4 pixels, and the older interval counts
        // as at least 8.3 ms (16 * 8.3 = 132.8). The 0.5 averages the two motions summed below.
        // With a = b = 33.3, k is 1/32, so a last and a safe motion of (16, 0) each give (1, 0).
        const float d = b > 8.3f ? 16.0f * b : 132.8f;
        k = (a / d) * 0.5f;
    }
    Vect2f sum{safeMotion->x + lastMotion->x, safeMotion->y + lastMotion->y};
    *out = scaled(sum, k);
    // With limit 2, (3, 4) has norm 5 and is scaled by 0.4 to (1.2, 1.6). Getting here takes a
    // component of at least `limit`, so for a positive limit the norm is not zero.
    if (std::abs(int32_t(out->x)) >= limit || std::abs(int32_t(out->y)) >= limit)
        *out = scaled(*out, limit / std::sqrt(dot(*out, *out)));
}

void VIS2_Reduce_extents(const Extents *src, Extents *dst)
{
    dst->first = src->first / 2;
    dst->last = src->last / 2;
    // A coarse row covers two fine rows, so the tighter bound of the two is kept: left bounds 10
    // and 13 give 6, right bounds 40 and 37 give 18.
    for (int32_t r = dst->first; r < dst->last; r++) {
        dst->xmin[r] = std::max(src->xmin[2 * r] / 2, src->xmin[2 * r + 1] / 2);
        dst->xmax[r] = std::min(src->xmax[2 * r] / 2, src->xmax[2 * r + 1] / 2);
    }
}

void VIS2_Translate_extents(const Extents *src, Extents *dst, const Vect2f *estimate)
{
    // The estimate is in pixels of the next coarser level; doubling converts it to this one.
    const int32_t sy = vis2_round_half_away(2.0f * estimate->y);
    const int32_t sx = vis2_round_half_away(2.0f * estimate->x);
    // Read before writing: source and destination may be the same record.
    const int32_t srcFirst = src->first, srcLast = src->last;
    // Only the side the displacement points away from gives up the extra rows. Rows 10 to 50
    // become 14 to 49 for y = 1.3 (sy = 3) and 11 to 46 for y = -1.3 (sy = -3).
    dst->first = estimate->y >= 0.0f ? srcFirst + 1 + sy : srcFirst + 1;
    dst->last = estimate->y >= 0.0f ? srcLast - 1 : srcLast - 1 + sy;
    // `first` above `last` marks an empty region; the column bounds are then left as they were.
    if (dst->first > dst->last)
        return;
    const bool right = estimate->x >= 0.0f;
    for (int32_t r = dst->first; r <= dst->last; r++) {
        // Both bounds are read before either is written, which the in-place call of the per-zone
        // solver depends on.
        const int32_t lo = src->xmin[r], hi = src->xmax[r];
        dst->xmin[r] = right ? lo + 1 + sx : lo + 1;
        dst->xmax[r] = right ? hi - 1 : hi - 1 + sx;
    }
}

namespace
{

// Steps 4 to 6 of the solves, after the determinant is known.
int32_t correct(const MotionSums *s, float det, Vect2f *out)
{
    const float sxx = float(s->Sxx), sxy = float(s->Sxy), syy = float(s->Syy);
    const float sxt = float(s->Sxt), syt = float(s->Syt);
    *out = Vect2f{float(s->sx), float(s->sy)};
    // Cramer's rule for Sxx dx + Sxy dy = -Sxt and Sxy dx + Syy dy = -Syt. With Sxx = Syy = 100,
    // Sxy = Syt = 0 and Sxt = -50, det is 10000 and dx is 0.5, which is added to sx.
    const float dx = -(syy * sxt - sxy * syt) / det;
    // The negated <= also rejects the NaN or infinity that a zero determinant produces; `out` then
    // keeps (sx, sy).
    if (!(std::abs(dx) <= 2.0f))
        return 0;
    const float dy = -(sxx * syt - sxy * sxt) / det;
    if (!(std::abs(dy) <= 2.0f))
        return 0;
    *out = Vect2f{float(s->sx) + dx, float(s->sy) + dy};
    return 1;
}

float determinant(const MotionSums *s)
{
    const float sxy = float(s->Sxy);
    return float(s->Sxx) * float(s->Syy) - sxy * sxy;
}

} // namespace

int32_t VIS2_Solve_Motion_Params(const MotionSums *sums, Vect2f *out)
{
    *out = Vect2f{float(sums->sx), float(sums->sy)};
    if (sums->n <= 10)
        return 0;
    const float det = determinant(sums);
    const double trace = double(sums->Sxx + sums->Syy);
    // Rejects texture that varies in one direction only. Sxx = Syy = 100 with Sxy = 0 gives 10000
    // against 1200 and passes; Sxx = 200, Syy = 1 gives 200 against about 1212 and fails.
    if (!(double(det) > 0.03 * trace * trace))
        return 0;
    return correct(sums, det, out);
}

int32_t VIS2_Solve_Motion_Params_withIndicator(const MotionSums *sums, Vect2f *out,
                                               QualityIndicator *indicator)
{
    *out = Vect2f{float(sums->sx), float(sums->sy)};
    if (sums->n <= 10)
        return 0;
    const float det = determinant(sums);
    VIS2_OF_quality_indicator_getDeterminant(indicator, det);
    // A zero determinant is not stopped before this call; the range tests inside turn it into a
    // failure.
    return correct(sums, det, out);
}

// A zero initial estimate makes the product 0, so it lets every successful solution through.
void vision_dot_test(int32_t result, Vect2f *estimate, const Vect2f *initial,
                     const Vect2f *solution, int32_t scale)
{
    *estimate =
        result && dot(*solution, *initial) >= 0.0f ? *solution : scaled(*initial, float(scale));
}

// At level 1 (limit 1.56, scale 2), a solution of (2, 0) has squared norm 4; against a safe motion
// of (-4, 0) it is replaced by (-2, 0). A zero safe motion cannot overrule a solution, as the
// product is then not negative.
void vision_of_test(int32_t result, Vect2f *estimate, const Vect2f *initial, const Vect2f *solution,
                    float limit, const Vect2f *safeMotion, int32_t scale)
{
    if (!result) {
        *estimate = scaled(*initial, float(scale));
        return;
    }
    *estimate = *solution;
    // A fast motion against the safe one is more likely a false match.
    if (dot(*solution, *solution) > limit && dot(*solution, *safeMotion) < 0.0f)
        *estimate = scaled(*safeMotion, 1.0f / float(scale));
}

void VIS2_UpdateSafeMotion(int32_t result, const Vect2f *motion, float, Vect2f *safeMotion)
{
    if (result == 1 && dot(*motion, *motion) <= OF_MIN_NORM[0]) {
        *safeMotion = *motion;
        return;
    }
    // The new motion weighs one percent, and the outer 0.99 pulls the result towards zero. A safe
    // motion of (10, 0) becomes (9.801, 0) after a motion of (0, 0).
    safeMotion->x = (0.01f * motion->x + 0.99f * safeMotion->x) * 0.99f;
    safeMotion->y = (0.01f * motion->y + 0.99f * safeMotion->y) * 0.99f;
}

int32_t VIS2_OpticalFlow_Track_over_extents(OpticalTrackerGang *gang, const AttitudeArray *ring)
{
    const TrackState s{gang->tracked, gang->levelMotion, gang->safeMotion, gang->sums};
    return measure(
        s, ring, &gang->indicator,
        [gang](int32_t level, const Vect2f &e, MotionSums &sums) {
            // Shifts from the unshifted extents again at each level, so the displacements of
            // different levels do not pile up.
            VIS2_Translate_extents(&gang->extents[level], &gang->searchExtents[level], &e);
            pass_over_extents(gang, level, e, sums, gang->searchExtents[level]);
        },
        no_report);
}

int32_t VIS2_OpticalFlow_Track(OpticalTrackerGang *gang, const AttitudeArray *ring)
{
    const TrackState s{gang->tracked, gang->levelMotion, gang->safeMotion, gang->sums};
    return measure(
        s, ring, &gang->indicator,
        [gang](int32_t level, const Vect2f &e, MotionSums &sums) {
            // The selectors stop on anything but interlaced pictures, which this pass needs.
            const PyramidLevel *current = &gang->current.levels[level];
            // No derotated picture is involved, so both pyramids use the same level index.
            const PyramidLevel *previous = &gang->previous.levels[level];
            if (level == 1)
                VIS2_Get_Dominant_Motion_Select_withIndicator(current, previous, &e, &sums,
                                                              &gang->indicator);
            else
                VIS2_Get_Dominant_Motion_Select(current, previous, &e, &sums);
        },
        no_report);
}

void VIS2_Get_Extents_PerZoneIndex(int32_t width, int32_t height, const Extents *src, Extents *dst,
                                   int32_t zoneRow, int32_t zoneColumn)
{
    // A level of height 120 gives zones of 24 rows. For zone row 1, source rows 10 to 100 are
    // clamped to 24 to 48, while 30 to 40 stay as they are.
    const int32_t h = height / kZoneSide, w = width / kZoneSide;
    const auto rows = [&](int32_t v) {
        return std::min(std::max(v, h * zoneRow), h * (zoneRow + 1));
    };
    const auto cols = [&](int32_t v) {
        return std::min(std::max(v, w * zoneColumn), w * (zoneColumn + 1));
    };
    dst->first = rows(src->first);
    dst->last = rows(src->last);
    for (int32_t r = dst->first; r <= dst->last; r++) {
        dst->xmin[r] = cols(src->xmin[r]);
        dst->xmax[r] = cols(src->xmax[r]);
    }
}

void VIS2_Get_Extents_PerZone(int32_t width, int32_t height, const Extents *src,
                              Extents zones[VIS2_OF_ZONES])
{
    for (int32_t zr = 0; zr < kZoneSide; zr++)
        for (int32_t zc = 0; zc < kZoneSide; zc++)
            VIS2_Get_Extents_PerZoneIndex(width, height, src, &zones[kZoneSide * zr + zc], zr, zc);
}

int32_t VIS2_OpticalFlow_Track_over_extents_PerZone(OpticalTrackerGang *gang,
                                                    const AttitudeArray *ring)
{
    const TrackState s{gang->tracked, gang->levelMotion, gang->safeMotion, gang->sums};
    return measure(
        s, ring, &gang->indicator,
        [gang](int32_t level, const Vect2f &e, MotionSums &sums) {
            const PyramidLevel &picture = gang->current.levels[level];
            // The whole region is shifted once and then split, because all zones share one
            // estimate. The per-zone solver has to do it the other way round.
            VIS2_Translate_extents(&gang->extents[level], &gang->searchExtents[level], &e);
            // add_sums() accumulates, so the totals must start from zero at each level.
            sums = MotionSums{};
            for (int32_t z = 0; z < VIS2_OF_ZONES; z++) {
                OpticalZone &zone = gang->zones[z];
                // Zone 7 is row 1, column 2, the same numbering as VIS2_Get_Extents_PerZone.
                VIS2_Get_Extents_PerZoneIndex(picture.width, picture.height,
                                              &gang->searchExtents[level], &zone.extents[level],
                                              z / kZoneSide, z % kZoneSide);
                pass_over_extents(gang, level, e, zone.sums[level], zone.extents[level]);
                add_sums(sums, zone.sums[level]);
            }
        },
        no_report);
}

int32_t VIS2_OpticalFlow_Track_over_extents_SolvePerZone(OpticalTrackerGang *gang,
                                                         const AttitudeArray *ring)
{
    int32_t any = 0;
    for (int32_t z = 0; z < VIS2_OF_ZONES; z++) {
        OpticalZone &zone = gang->zones[z];
        // The state lives in the zone, so each zone keeps its own estimate and safe motion between
        // frames, and the gang's `tracked` and levelMotion stay untouched. The indicator is still
        // shared.
        const TrackState s{zone.tracked, zone.levelMotion, zone.safeMotion, zone.sums};
        any |= measure(
            s, ring, &gang->indicator,
            [gang, &zone, z](int32_t level, const Vect2f &e, MotionSums &sums) {
                const PyramidLevel &picture = gang->current.levels[level];
                Extents &extents = zone.extents[level];
                // Split first, then shift: each zone has its own estimate, so its region shrinks
                // inside its own borders. The split starts from the gang's extents every time, so
                // the in-place shift does not build up.
                VIS2_Get_Extents_PerZoneIndex(picture.width, picture.height, &gang->extents[level],
                                              &extents, z / kZoneSide, z % kZoneSide);
                VIS2_Translate_extents(&extents, &extents, &e);
                pass_over_extents(gang, level, e, sums, extents);
            },
            [](int32_t level, int32_t result, const Vect2f &m) {
                // Runs once per solve, before the acceptance test: three levels in 25 zones print
                // 75 lines per call.
                printf("[Etage %d][%d] X: %1.7f | Y: %1.7f pixels\n", level, result, double(m.x),
                       double(m.y));
            });
    }
    return any;
}

void VIS2_OF_quality_indicator_create(QualityIndicator *indicator, int32_t, int32_t)
{
    indicator->quality = 0.0f;
}

void VIS2_OF_quality_indicator_process(QualityIndicator *indicator)
{
    indicator->quality = 0.5f;
}

void VIS2_OF_quality_indicator_init(QualityIndicator *) {}
void VIS2_OF_quality_indicator_getLuma(QualityIndicator *) {}
void VIS2_OF_quality_indicator_getGradient(QualityIndicator *) {}
// Called by the level-1 solve once it has more than 10 samples, before the correction is checked.
void VIS2_OF_quality_indicator_getDeterminant(QualityIndicator *, float) {}
void VIS2_OF_quality_indicator_getSpeed(QualityIndicator *, const Vect3f *) {}
