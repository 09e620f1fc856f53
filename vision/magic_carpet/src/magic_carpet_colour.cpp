/*
 * Reads the four quadrant colours of a candidate pattern and looks them up in the carpet map.
 * Recognition first runs colour detection, which places a small quadrilateral in each quadrant,
 * scan-converts it, averages U and V within it and finds the class of that mean. Both work on
 * patterns[count], the slot just past the counted patterns, so its corners must be set beforehand;
 * count itself is not changed here.
 */
#include "magic_carpet/src/magic_carpet_colour.h"

#include <stdlib.h>

namespace
{

enum class Side { Inside, Outside, BadFlag };

// One half-plane test of a colour class, strict on both sides of the line.
Side half_plane(int32_t flag, float a, float b, int32_t u, int32_t v)
{
    // With a = 0.5, b = 10 and u = 100 the line is at 60, and v = 60 is outside for either flag.
    const float line = a * float(u) + b;
    if (flag == 1)
        return float(v) > line ? Side::Inside : Side::Outside;
    if (flag == 0)
        return float(v) < line ? Side::Inside : Side::Outside;
    return Side::BadFlag;
}

// The first class holding (u, v), or -1; -2 when a flag other than 0 or 1 is met.
int32_t classify(const MagicCarpetInternal *internal, int32_t u, int32_t v)
{
    // A bad flag ends the whole search, but the second flag is looked at only if the first
    // half-plane holds.
    for (int32_t i = 0; i < internal->colorCount; ++i) {
        const int32_t *s = internal->colorFlags[i];
        const float *k = internal->colorCoefficients[i];
        const Side first = half_plane(s[0], k[0], k[1], u, v);
        if (first == Side::BadFlag)
            return -2;
        if (first == Side::Outside)
            continue;
        const Side second = half_plane(s[1], k[2], k[3], u, v);
        if (second == Side::BadFlag)
            return -2;
        if (second == Side::Inside)
            return i;
    }
    return -1;
}

Vect2i centroid(Vect2f a, Vect2f b, Vect2f c)
{
    const float x = (a.x + b.x + c.x) / 3.0f;
    const float y = (a.y + b.y + c.y) / 3.0f;
    return {int32_t(double(x) + 0.5), int32_t(double(y) + 0.5)};
}

int32_t edge_x(Vect2i a, Vect2i b, int32_t y)
{
    // A level edge would divide by zero and a rising one has no rows to walk, so the start point
    // is used.
    if (b.y <= a.y)
        return a.x;
    // From (10, 0) to (20, 4), row 1 gives 10 + 10 * 1 / 4 = 12, the fraction dropped.
    return a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
}

} // namespace

extern "C" void VIS2_fill_quadri(Vect2i p0, Vect2i p1, Vect2i p2, Vect2i p3, QuadriBounds *bounds)
{
    // Points in clockwise order on screen put left before right; in the opposite order left
    // exceeds right and VIS2_mean_color_quadri skips those rows.
    const Vect2i p[4] = {p0, p1, p2, p3};
    int32_t top = 0;
    int32_t bottom = p[0].y;
    for (int32_t k = 1; k < 4; ++k) {
        if (p[k].y < p[top].y)
            top = k;
        if (p[k].y > bottom)
            bottom = p[k].y;
    }
    bounds->firstRow = p[top].y;
    bounds->lastRow = bottom;
    bounds->rowCount = bottom - p[top].y + 1;
    bounds->left = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(bounds->rowCount)));
    bounds->right = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(bounds->rowCount)));
    // The left bound walks the edges through decreasing point numbers, the right one through
    // increasing numbers; each moves to its next edge at most once per row.
    int32_t leftFrom = top, leftTo = (top + 3) % 4;
    int32_t rightFrom = top, rightTo = (top + 1) % 4;
    for (int32_t row = 0; row < bounds->rowCount; ++row) {
        const int32_t y = bounds->firstRow + row;
        if (y >= p[leftTo].y) {
            leftFrom = leftTo;
            leftTo = (leftTo + 3) % 4;
        }
        if (y >= p[rightTo].y) {
            rightFrom = rightTo;
            rightTo = (rightTo + 1) % 4;
        }
        bounds->left[row] = edge_x(p[leftFrom], p[leftTo], y);
        bounds->right[row] = edge_x(p[rightFrom], p[rightTo], y);
    }
}

extern "C" void VIS2_free_quadri(QuadriBounds *bounds)
{
    if (bounds->left)
        free(bounds->left);
    if (bounds->right)
        free(bounds->right);
    bounds->left = nullptr;
    bounds->right = nullptr;
}

extern "C" int32_t VIS2_mean_color_quadri(const QuadriBounds *bounds, int32_t uv[2],
                                          const PyramidLevel *picture, int32_t)
{
    uint32_t sumU = 0, sumV = 0, samples = 0;
    for (int32_t row = 0; row < bounds->rowCount; ++row) {
        const int32_t y = bounds->firstRow + row;
        const int32_t left = bounds->left[row];
        const int32_t right = bounds->right[row];
        if (left > right)
            continue;
        for (int32_t x = left; x <= right; x += 2) {
            // Two neighbouring pixels share one U and V, so x = 4 and x = 5 in row 0 both read
            // byte 8. The bounds index the planes directly and must lie inside the picture.
            const size_t pair = size_t(x + y * picture->width) / 2;
            sumU += picture->u[4 * pair];
            sumV += picture->v[4 * pair];
        }
        // Matches the step of 2 above: bounds 3 and 8 read x = 3, 5 and 7, and 1 + 5 / 2 = 3.
        samples += uint32_t(1 + (right - left) / 2);
    }
    if (samples < 5)
        return 0;
    uv[0] = int32_t(sumU / samples);
    uv[1] = int32_t(sumV / samples);
    return 1;
}

extern "C" int32_t VIS2_color_detection(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    DetectedPattern &p = internal->patterns[internal->count];
    const Vect2f *c = p.corner;
    // Adding 2 before taking the quarter shifts the mean by half a pixel: 0, 10, 10, 0 give 5.5.
    p.center = {(c[0].x + c[1].x + c[2].x + c[3].x + 2.0f) * 0.25f,
                (c[0].y + c[1].y + c[2].y + c[3].y + 2.0f) * 0.25f};
    Vect2f mid[4];
    for (int32_t k = 0; k < 4; ++k) {
        const Vect2f &a = c[k];
        const Vect2f &b = c[(k + 1) % 4];
        mid[k] = {(a.x + b.x + 1.0f) * 0.5f, (a.y + b.y + 1.0f) * 0.5f};
    }
    for (int32_t k = 0; k < 4; ++k) {
        const Vect2f &before = mid[(k + 3) % 4];
        const Vect2f &after = mid[k];
        QuadriBounds bounds{};
        // Triangle centroids keep the sampled area off the quadrant's borders: for a quadrant from
        // (0, 0) to (30, 30) they are (10, 10), (20, 10), (20, 20) and (10, 20).
        VIS2_fill_quadri(centroid(before, c[k], after), centroid(c[k], after, p.center),
                         centroid(before, p.center, after), centroid(c[k], p.center, before),
                         &bounds);
        int32_t uv[2];
        const int32_t measured = VIS2_mean_color_quadri(&bounds, uv, &engine->picture, 0);
        VIS2_free_quadri(&bounds);
        if (!measured)
            return 0;
        // No class and a bad flag both come back negative and end the detection; quadrants done
        // earlier keep their colours.
        const int32_t colour = classify(internal, uv[0], uv[1]);
        if (colour < 0)
            return 0;
        p.quadrantColor[k] = uint8_t(colour);
    }
    return 1;
}

extern "C" int32_t VIS2_pattern_recognition(DetectionEngine *engine)
{
    if (!VIS2_color_detection(engine))
        return 0;
    MagicCarpetInternal *internal = engine->internal;
    DetectedPattern &p = internal->patterns[internal->count];
    const uint8_t *d = p.quadrantColor;
    for (int32_t row = 0; row < internal->carpetMap.patternCount; ++row) {
        const CarpetPattern &m = internal->carpetMap.patterns[row];
        const uint8_t c[4] = {m.c0, m.c1, m.c2, m.c3};
        for (int32_t r = 0; r < 4; ++r) {
            // Map colour i is compared with quadrant (i + r) % 4: map colours 1, 2, 3, 4 match
            // detected 4, 1, 2, 3 at r = 1.
            if (c[0] == d[r % 4] && c[1] == d[(1 + r) % 4] && c[2] == d[(2 + r) % 4] &&
                c[3] == d[(3 + r) % 4]) {
                p.mapRow = uint16_t(row);
                p.rotation = uint8_t(r);
                return 1;
            }
        }
    }
    return 0;
}

extern "C" int32_t VIS2_MC_isColor(const int32_t flags[2], const float coefficients[4], int32_t u,
                                   int32_t v)
{
    // Only Outside rejects, so a bad flag lets the colour through here, whereas classify gives up
    // on it.
    if (half_plane(flags[0], coefficients[0], coefficients[1], u, v) == Side::Outside)
        return 0;
    return half_plane(flags[1], coefficients[2], coefficients[3], u, v) == Side::Outside ? 0 : 1;
}
