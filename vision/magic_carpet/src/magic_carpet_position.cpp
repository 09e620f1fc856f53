/*
 * Turns detected tiles into the camera's heading and position over the carpet. The psi estimation
 * works on one pattern at a time and picks the map copy whose heading lies nearest the attitude's.
 * Harmonisation then compares the patterns with each other in size, heading and spacing, and
 * rejects outliers by overwriting detectedId, so indices stay valid. Mono or multi detection
 * finally sets the engine's heading and intersects the viewing rays of the tile corners to get the
 * position. These last steps rely on the positionIndex and cornerRotation left by the first.
 */
#include "magic_carpet/src/magic_carpet_position.h"

#include <math.h>
#include <stdlib.h>

#include "common/vector.h"

namespace
{

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPositionHalfPi = 1.5707964f;
constexpr float kNoHeading = 1000.0f;
constexpr int32_t kAngleSteps = 20;
constexpr int32_t kHalfTile = 85; // map units

// Non-negative remainder of a modulo 4.
int32_t mod4(int32_t value)
{
    // The % operator keeps the sign of the dividend: -1 % 4 is -1, which the added 4 turns into 3.
    return ((value % 4) + 4) % 4;
}

// Steps of 2 pi until angle - reference lies in (-pi, pi]; false when that needs the twentieth.
bool bring_near(float *angle, float reference)
{
    for (int32_t step = 0; step < kAngleSteps; ++step) {
        const float d = *angle - reference;
        if (d > -kPi && d <= kPi)
            return true;
        *angle += d > 0.0f ? -kTwoPi : kTwoPi;
    }
    // The angle has been shifted even on failure, so the caller must not use it then.
    return false;
}

void bring_positive(float *angle)
{
    for (int32_t step = 0; step < kAngleSteps && !(*angle >= 0.0f && *angle < kTwoPi); ++step)
        *angle += *angle < 0.0f ? kTwoPi : -kTwoPi;
}

DetectedPattern *patterns(DetectionEngine *engine)
{
    return engine->internal->patterns;
}

// The heading of a pattern's chosen copy, or 1000.0 when it has none.
float pattern_heading(const DetectedPattern &p)
{
    return p.positionIndex < 0 ? kNoHeading : p.headingCandidate[p.positionIndex];
}

Vect2i map_position(const MagicCarpetInternal *internal, const DetectedPattern &p)
{
    // Needs positionIndex of 0 or more. Harmonisation rejects patterns with -1, and the mono path
    // returns before reaching this call.
    return internal->carpetMap.patterns[p.mapRow].p[p.positionIndex];
}

bool kept(const DetectionEngine *engine, int32_t k)
{
    return engine->detectedId[k] != MC_NO_PATTERN_ID;
}

// Normal equations of the point nearest to the viewing rays through the corners.
struct RaySystem {
    // Both sums must start at zero, since add_tile only accumulates into them.
    Matrix33f m{};
    Vect3f b{};
};

// For a ray of direction v through map corner w, a camera position c on it satisfies (v v^T -
// |v|^2 I) c = (w.v) v - |v|^2 w; both sides are summed over the corners. A ray straight down, v =
// (0, 0, -1), through (85, 85, 0) adds diag(-1, -1, 0) and (-85, -85, 0): it fixes x and y at 85
// and leaves the height open. Rays of other directions settle the height.
void add_tile(RaySystem *system, const DetectionEngine *engine, const Matrix33f &rotation,
              const DetectedPattern &p, Vect2i centre)
{
    const Vect2f mapCorner[4] = {{float(centre.x - kHalfTile), float(centre.y + kHalfTile)},
                                 {float(centre.x + kHalfTile), float(centre.y + kHalfTile)},
                                 {float(centre.x + kHalfTile), float(centre.y - kHalfTile)},
                                 {float(centre.x - kHalfTile), float(centre.y - kHalfTile)}};
    for (int32_t j = 0; j < 4; ++j) {
        // Map corners are listed clockwise from the upper left with y upwards, the same sense as
        // the picture corners, so one cyclic shift is enough to pair them.
        const Vect2f &c = p.corner[mod4(j + p.cornerRotation)];
        // Pinhole model at depth 1: with focal 200 and cx 160, a corner at x = 260 gives 0.5.
        const Vect3f ray{(c.x - float(engine->cx)) / engine->focal,
                         (c.y - float(engine->cy)) / engine->focal, 1.0f};
        Vect3f v;
        VIS2_Matrix33f_MultiplyVector(&v, &rotation, &ray);
        const Vect3f w{mapCorner[j].x, mapCorner[j].y, 0.0f};
        float n, wv;
        VIS2_Vect3f_Dot(&n, &v, &v);
        VIS2_Vect3f_Dot(&wv, &w, &v);
        const float vv[3] = {v.x, v.y, v.z};
        Matrix33f outer{};
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t col = 0; col < 3; ++col)
                outer.m[3 * r + col] = vv[r] * vv[col];
        Matrix33f scaled;
        VIS2_Matrix33f_MulConst(&scaled, &Matrix33f_IDENTITY, -n);
        VIS2_Matrix33f_Add(&system->m, &system->m, &scaled);
        VIS2_Matrix33f_Add(&system->m, &system->m, &outer);
        system->b.x += wv * v.x - n * w.x;
        system->b.y += wv * v.y - n * w.y;
        system->b.z += wv * v.z - n * w.z;
    }
}

void solve_position(DetectionEngine *engine, const RaySystem &system)
{
    Matrix33f inverse;
    matrix33Inverse(&inverse, &system.m);
    Vect3f position;
    VIS2_Matrix33f_MultiplyVector(&position, &inverse, &system.b);
    engine->position[0] = position.x;
    engine->position[1] = position.y;
    engine->position[2] = position.z;
}

// The reference corner: the highest-numbered corner up-left of the centre, the tie broken by
// the edge angle; -2 when there is none.
int32_t reference_corner(const DetectedPattern &p)
{
    int32_t count = 0, t = -2;
    for (int32_t j = 0; j < 4; ++j)
        if (p.corner[j].x <= p.center.x && p.corner[j].y <= p.center.y) {
            ++count;
            t = j;
        }
    if (count < 2)
        return t;
    // headingCandidate[0] still holds the edge angle here. A positive one selects the leftmost
    // corner, any other the topmost.
    const bool byX = p.headingCandidate[0] > 0.0f;
    int32_t best = int32_t(byX ? p.center.x : p.center.y);
    t = -1;
    for (int32_t j = 0; j < 4; ++j) {
        const float value = byX ? p.corner[j].x : p.corner[j].y;
        if (value < float(best)) {
            // The best value is cut to whole pixels, so after 40.7 a later corner at 40.2 does not
            // replace it.
            best = int32_t(value);
            t = j;
        }
    }
    return t;
}

} // namespace

extern "C" void VIS2_wrapToPi(const float *in, float *out)
{
    *out = fmodf(*in + kPi, kTwoPi) - kPi;
    // fmodf keeps the sign of its dividend, so inputs below -pi come out one turn too low: -4.0
    // stays -4.0 until 2 pi is added, giving 2.283.
    if (*in < -kPi)
        *out += kTwoPi;
}

extern "C" int compareInt(const void *a, const void *b)
{
    // The subtraction cannot overflow for the non-negative map lengths sorted here.
    return *static_cast<const int32_t *>(a) - *static_cast<const int32_t *>(b);
}

extern "C" int compareMilli(const void *a, const void *b)
{
    const float x = *static_cast<const float *>(a);
    const float y = *static_cast<const float *>(b);
    // Scaling by 1000 before the cast keeps headings half a radian apart from comparing equal.
    // 1.0004 against 1.0 leaves 0.4, which is cut to 0, a tie.
    return int(x * 1000.0f - float(int32_t(y * 1000.0f)));
}

// At zero angles the matrix is diag(1, -1, -1): the optical axis (0, 0, 1) becomes (0, 0, -1),
// looking down on the carpet plane z = 0. A heading of pi/2 turns the picture's right, +x, into
// -y.
extern "C" void carpetRotation(Matrix33f *out, float pitch, float roll, float heading)
{
    const double st = sin(double(pitch)), ct = cos(double(pitch));
    const double sp = sin(double(roll)), cp = cos(double(roll));
    const double ss = sin(double(heading)), cs = cos(double(heading));
    float *m = out->m;
    m[0] = float(cp * cs + st * sp * ss);
    m[1] = float(-ct * ss);
    m[2] = float(-sp * cs + st * cp * ss);
    m[3] = float(-cp * ss + st * sp * cs);
    m[4] = float(-ct * cs);
    m[5] = float(sp * ss + st * cp * cs);
    m[6] = float(-ct * sp);
    m[7] = -sinf(pitch);
    m[8] = float(-ct * cp);
}

extern "C" void matrix33Inverse(Matrix33f *out, const Matrix33f *in)
{
    const float *a = in->m;
    Matrix33f adj;
    float *c = adj.m;
    // These are the cofactors already transposed. They go into a separate matrix, so out may be
    // the same matrix as in.
    c[0] = a[4] * a[8] - a[5] * a[7];
    c[1] = a[2] * a[7] - a[1] * a[8];
    c[2] = a[1] * a[5] - a[2] * a[4];
    c[3] = a[5] * a[6] - a[3] * a[8];
    c[4] = a[0] * a[8] - a[2] * a[6];
    c[5] = a[2] * a[3] - a[0] * a[5];
    c[6] = a[3] * a[7] - a[4] * a[6];
    c[7] = a[1] * a[6] - a[0] * a[7];
    c[8] = a[0] * a[4] - a[1] * a[3];
    const float det = a[0] * c[0] + a[1] * c[3] + a[2] * c[6];
    VIS2_Matrix33f_MulConst(out, &adj, 1.0f / det);
}

// Expects mapRow, rotation, corners and centre to be filled in, and the edge angle in
// headingCandidate[0], which is overwritten with the heading.
extern "C" void VIS2_relative_carpet_psi_estimation(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    DetectedPattern &p = internal->patterns[internal->count];
    const CarpetPattern &row = internal->carpetMap.patterns[p.mapRow];
    const int32_t r = p.rotation;
    const int32_t t = reference_corner(p);
    if (t == -2) {
        // positionIndex is left untouched on this path, which is why later steps test headingValid
        // as well.
        p.headingValid = 0;
        if (row.nb >= 1)
            p.headingCandidate[0] = kNoHeading;
        return;
    }
    p.headingValid = 1;
    // One quarter turn back for each step between the map rotation and the reference corner: r =
    // 1, t = 3 gives mod4(-2) = 2, so pi is subtracted.
    const float base = p.headingCandidate[0] + float(mod4(r - t)) * -kPositionHalfPi;
    p.headingCandidate[0] = base;
    // The attitude heading expressed relative to the map; with an orientation of pi/2 it is used
    // unchanged.
    float reference =
        engine->attitude.angles[2] - (internal->carpetMap.orientation - kPositionHalfPi);
    bring_near(&reference, 0.0f);

    if (row.nb < 1) {
        p.positionIndex = -1;
        p.cornerRotation = mod4(r - p.positionIndex);
        return;
    }
    // Candidates end up within pi of the reference, so the first one always beats this start value
    // and positionIndex gets set.
    float best = kTwoPi;
    for (int32_t i = 0; i < row.nb; ++i) {
        // Copy i of the design lies a quarter turn further than copy i - 1. With base 0.2 and
        // reference 1.7 the candidates become 0.2, 1.771, 3.342 and -1.371; the second is 0.071
        // away, so positionIndex is 1.
        float candidate = base + float(i) * kPositionHalfPi;
        if (!bring_near(&candidate, reference)) {
            // Candidates already stored by earlier passes are wiped too, so no partial set
            // remains.
            for (int32_t k = 0; k < row.nb; ++k)
                p.headingCandidate[k] = kNoHeading;
            p.positionIndex = -1;
            p.cornerRotation = mod4(r + 1);
            return;
        }
        p.headingCandidate[i] = candidate;
        if (fabsf(candidate - reference) < best) {
            best = fabsf(candidate - reference);
            p.positionIndex = i;
        }
    }
    // With r = 0 and index 1 this is 3: map corner 0 is seen at picture corner 3.
    p.cornerRotation = mod4(r - p.positionIndex);
}

extern "C" int32_t VIS2_harmonize_carpet_detection(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    DetectedPattern *p = patterns(engine);
    const int32_t count = internal->count;
    float sizes[MC_MAX_PATTERNS];
    for (int32_t k = 0; k < count; ++k)
        sizes[k] = internal->patternSizes[k];
    qsort(sizes, size_t(count), sizeof sizes[0], compareMilli);
    // Taken over all patterns before any rejection here; for an even count it is the upper of the
    // two middle sizes.
    const float median = sizes[count / 2];

    auto reject = [&](int32_t k) { engine->detectedId[k] = MC_NO_PATTERN_ID; };
    auto keptCount = [&] {
        int32_t n = 0;
        for (int32_t k = 0; k < count; ++k)
            n += kept(engine, k);
        return n;
    };
    // Must come first, since the heading and map lookups below need a valid positionIndex.
    for (int32_t k = 0; k < count; ++k)
        if (kept(engine, k) && (p[k].positionIndex == -1 || p[k].headingValid == 0))
            reject(k);
    // Only small patterns go: with a median of 40, sizes below 30 are rejected.
    for (int32_t k = 0; k < count; ++k)
        if (kept(engine, k) && internal->patternSizes[k] < 0.75f * median)
            reject(k);
    // A lone survivor keeps its id, so the mono detection can still find it.
    if (keptCount() < 2)
        return 0;

    float headings[MC_MAX_PATTERNS], sorted[MC_MAX_PATTERNS];
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k)
        if (kept(engine, k)) {
            headings[k] = pattern_heading(p[k]);
            bring_positive(&headings[k]);
            sorted[n++] = headings[k];
        }
    qsort(sorted, size_t(n), sizeof sorted[0], compareMilli);
    const float headingMedian = sorted[n / 2];
    for (int32_t k = 0; k < count; ++k) {
        if (!kept(engine, k))
            continue;
        float d = headings[k] - headingMedian;
        // Wrapping makes headings on both sides of zero neighbours: 0.1 - 6.2 = -6.1 becomes
        // 0.183. The limit below is pi/6.
        bring_near(&d, 0.0f);
        if (fabsf(d) > 0.5235988f)
            reject(k);
    }
    if (keptCount() < 2)
        return 0;

    int32_t lengths[MC_MAX_PATTERNS], sortedLengths[MC_MAX_PATTERNS];
    n = 0;
    for (int32_t k = 0; k < count; ++k)
        if (kept(engine, k)) {
            const Vect2i at = map_position(internal, p[k]);
            // Distance from the map origin along the axes. The pattern with the median value
            // becomes the reference for the spacing test.
            lengths[k] = abs(at.x) + abs(at.y);
            sortedLengths[n++] = lengths[k];
        }
    qsort(sortedLengths, size_t(n), sizeof sortedLengths[0], compareInt);
    int32_t ref = 0;
    // The search ends because the median was copied from a kept pattern. kept is tested first
    // since lengths has no value for rejected ones.
    while (!kept(engine, ref) || lengths[ref] != sortedLengths[n / 2])
        ++ref;

    const Vect2i refAt = map_position(internal, p[ref]);
    const int64_t refX = int64_t(p[ref].center.x);
    const int64_t refY = int64_t(p[ref].center.y);
    for (int32_t k = 0; k < count; ++k) {
        if (k == ref || !kept(engine, k))
            continue;
        const Vect2i at = map_position(internal, p[k]);
        const int64_t mx = at.x - refAt.x, my = at.y - refAt.y;
        const int64_t mapDistance2 = mx * mx + my * my;
        const int64_t dx = int64_t(p[k].center.x - float(refX));
        const int64_t dy = int64_t(p[k].center.y - float(refY));
        const int64_t pixelDistance2 = dx * dx + dy * dy;
        // The pixel distance must lie within 0.75 to 1.25 times median * mapDistance / 170,
        // compared in squares to avoid roots. A median of 40 and a map distance of 340 give 3600
        // to 10000, that is 60 to 100 pixels. Two patterns claiming the same map position get
        // bounds of 0 and 0, so the second is rejected unless the centres coincide too.
        const int64_t lo = int64_t(float(mapDistance2) * (median * 9.0f * median)) / 462400;
        const int64_t hi = int64_t(median * 25.0f * median * float(mapDistance2)) / 462400;
        if (pixelDistance2 > hi || pixelDistance2 < lo)
            reject(k);
    }
    const int32_t remaining = keptCount();
    return remaining < 2 ? 0 : remaining;
}

extern "C" int32_t VIS2_drone_position_mono_detection(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    int32_t k = 0;
    while (k < internal->count - 1 && !kept(engine, k))
        ++k;
    const DetectedPattern &p = internal->patterns[k];
    const float h = pattern_heading(p);
    // Exact comparison works because the marker is only ever copied, not computed.
    if (h == kNoHeading)
        return 0;
    // Stored before the rotation is built from it, and therefore also changed when the next test
    // returns 0.
    VIS2_wrapToPi(&h, &engine->heading);
    Matrix33f rotation;
    carpetRotation(&rotation, engine->attitude.angles[0], engine->attitude.angles[1],
                   engine->heading);
    if (p.headingValid == 0 || p.positionIndex == -1)
        return 0;
    RaySystem system;
    add_tile(&system, engine, rotation, p, map_position(internal, p));
    solve_position(engine, system);
    return 1;
}

extern "C" void VIS2_drone_position_multi_detection(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    const DetectedPattern *p = internal->patterns;
    float first = 0.0f, sum = 0.0f;
    int32_t n = 0;
    for (int32_t k = 0; k < internal->count; ++k) {
        float h = pattern_heading(p[k]);
        if (!kept(engine, k) || h == kNoHeading)
            continue;
        // Headings are moved to within half a turn of the first before averaging. 3.1 and -3.1
        // become 3.1 and 3.183, with mean 3.142, where a plain mean would give 0.
        if (n == 0)
            first = h;
        else if (h - first > kPi)
            h -= kTwoPi;
        else if (h - first <= -kPi)
            h += kTwoPi;
        sum += h;
        ++n;
    }
    // Without a usable heading the count is cleared, and heading and position keep their previous
    // values.
    if (n == 0) {
        internal->count = 0;
        return;
    }
    const float mean = sum / float(n);
    VIS2_wrapToPi(&mean, &engine->heading);
    Matrix33f rotation;
    carpetRotation(&rotation, engine->attitude.angles[0], engine->attitude.angles[1],
                   engine->heading);
    RaySystem system;
    // All kept tiles feed one system, so the position is a joint fit and not a mean of single-tile
    // positions.
    for (int32_t k = 0; k < internal->count; ++k)
        if (kept(engine, k))
            add_tile(&system, engine, rotation, p[k], map_position(internal, p[k]));
    solve_position(engine, system);
}
