/*
 * Paints lines, rectangles, corners, trackers and flow straight into a picture's sample bytes.
 * Segments go through one shared walker that hands each pixel to a callback, and the callback
 * drops those outside the picture. The plain luma line also handles planar pictures; the colour
 * code takes a row as 2 * width bytes, with four bytes for two neighbouring pixels that share one
 * U and one V. The corner and tracker drawings first scale coordinates by the level difference,
 * and they only read the gang.
 */
#include "motion/debug_drawing.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace
{

bool inside(const PyramidLevel *p, int32_t x, int32_t y)
{
    return x >= 0 && x < p->width && y >= 0 && y < p->height;
}

// Calls plot(x, y) for every pixel of the segment.
template <typename Plot> void walk_segment(Vect2i a, Vect2i b, Plot plot)
{
    const int32_t dx = b.x - a.x;
    const int32_t dy = b.y - a.y;
    // Steps along the longer axis so that the line has no gaps; on a tie it goes row by row.
    if (std::abs(dx) <= std::abs(dy)) {
        // Both differences are zero here, and going on would divide by zero.
        if (dy == 0)
            return;
        if (a.y > b.y)
            std::swap(a, b);
        // The slope is taken from the ends again, because a swap reverses the signs of dx and dy.
        // From (0, 0) to (2, 4) the columns are 0, 0, 1, 1, 2, as the division drops the fraction.
        for (int32_t y = a.y; y <= b.y; y++)
            plot(a.x + ((y - a.y) * (b.x - a.x)) / (b.y - a.y), y);
    } else {
        if (a.x > b.x)
            std::swap(a, b);
        for (int32_t x = a.x; x <= b.x; x++)
            plot(x, a.y + ((x - a.x) * (b.y - a.y)) / (b.x - a.x));
    }
}

} // namespace

void VIS2_Debug_TraceSegment(const Vect2i *from, const Vect2i *to, uint8_t value,
                             PyramidLevel *picture)
{
    const int32_t step = picture->format == FORMAT_PLANAR ? 1 : 2;
    walk_segment(*from, *to, [&](int32_t x, int32_t y) {
        if (inside(picture, x, y))
            picture->y[(y * picture->width + x) * step] = value;
    });
}

void VIS2_Debug_TraceSegment_color(const Vect2i *from, const Vect2i *to, uint8_t y, uint8_t u,
                                   uint8_t v, PyramidLevel *picture)
{
    walk_segment(*from, *to, [&](int32_t x, int32_t r) {
        if (!inside(picture, x, r))
            return;
        // Column 5 belongs to pair 2, which starts at byte 8 of its row; the luma writes at 8 and
        // 10 then cover columns 4 and 5.
        const int32_t pair = r * 2 * picture->width + 4 * (x / 2);
        picture->y[pair] = y;
        picture->y[pair + 2] = y;
        picture->u[pair] = u;
        picture->v[pair] = v;
    });
}

void VIS2_Debug_TraceRectangle_color(const Vect2i *centre, int32_t width, int32_t height, uint8_t y,
                                     uint8_t u, uint8_t v, PyramidLevel *picture)
{
    // Works in pairs, so half the width is width >> 2: a centre at column 40 with width 16 gives
    // pairs 16 to 24. Clamping draws a side that falls outside along the picture's border.
    const int32_t pl = std::max(centre->x / 2 - (width >> 2), 0);
    const int32_t pr = std::min(centre->x / 2 + (width >> 2), picture->uWidth - 1);
    const int32_t top = std::max(centre->y - (height >> 1), 0);
    const int32_t bottom = std::min(centre->y + (height >> 1), picture->uHeight - 1);
    const auto paint = [&](int32_t pair, int32_t row) {
        // Each clamp limits one direction only, so a rectangle lying beyond the picture can still
        // give an edge out of range.
        if (pair < 0 || pair >= picture->uWidth || row < 0 || row >= picture->uHeight)
            return;
        uint8_t *p = picture->u + row * 2 * picture->width + 4 * pair;
        p[0] = u;
        p[1] = y;
        p[2] = v;
        p[3] = y;
    };
    for (int32_t pair = pl; pair < pr; pair++) {
        paint(pair, top);
        paint(pair, bottom);
    }
    // Includes both end rows, which also paints the corners at pr that the loop above leaves out.
    for (int32_t row = top; row <= bottom; row++) {
        paint(pl, row);
        paint(pr, row);
    }
}

namespace
{

// 2 to the power of the level difference, or 0 when drawing onto a coarser picture.
int64_t level_scale(int32_t from, int32_t to)
{
    // Level 2 drawn onto level 0 gives 4. The result is 64-bit because 1 << 31 does not fit in
    // int32_t.
    const int32_t d = from - to;
    return d >= 0 && d <= 31 ? int64_t(1) << d : 0;
}

uint8_t *luma_at(PyramidLevel *p, int32_t x, int32_t y)
{
    // There is no bounds check here, so callers must clip x and y first.
    return p->y + 2 * (y * p->width + x);
}

// Offset of the chroma of the pair holding column x, from the u or v pointer.
int32_t pair_offset(const PyramidLevel *p, int32_t x, int32_t y)
{
    return y * 2 * p->width + 4 * (x / 2);
}

} // namespace

void VIS2_Debug_DrawCorners(const CornerTrackerGang *gang, PyramidLevel *picture)
{
    const CornerList &list = gang->lists->levelLists[2];
    const int64_t s = level_scale(list.level, picture->level);
    for (int32_t k = 0; k < list.count; k++) {
        // The square, cut to the picture.
        const int64_t x0 = std::max<int64_t>(list.corners[k].x * s, 0);
        // With a scale of 4, a corner at x = 10 covers columns 40 to 43. A scale of 0 makes the
        // range empty, so nothing is painted.
        const int64_t x1 = std::min<int64_t>(list.corners[k].x * s + s, picture->width);
        const int64_t y0 = std::max<int64_t>(list.corners[k].y * s, 0);
        const int64_t y1 = std::min<int64_t>(list.corners[k].y * s + s, picture->height);
        for (int32_t y = int32_t(y0); y < y1; y++)
            for (int32_t x = int32_t(x0); x < x1; x++)
                *luma_at(picture, x, y) = 150;
        for (int32_t y = int32_t(y0); y < y1; y++)
            for (int32_t x = int32_t(x0); x < x1; x++) {
                const int32_t pair = pair_offset(picture, x, y);
                picture->v[pair] = 150;
                // Moves U a fifth of the way to 255. Both columns of a pair reach this line, so a
                // fully covered pair is tinted twice: 128 becomes 153, then 173.
                picture->u[pair] = uint8_t((4 * picture->u[pair] + 255) / 5);
            }
    }
}

void VIS2_Debug_DrawTracker(const CornerTrackerGang *gang, PyramidLevel *picture)
{
    const int32_t w = picture->width, h = picture->height;
    const auto box_pixel = [&](int32_t x, int32_t y) {
        if (!inside(picture, x, y))
            return;
        *luma_at(picture, x, y) = 255;
        const int32_t pair = pair_offset(picture, x, y);
        picture->u[pair] = 255;
        picture->v[pair] = 255;
    };
    const auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const Vect2i a{x0, y0}, b{x1, y1};
        VIS2_Debug_TraceSegment(&a, &b, 255, picture);
    };
    for (int32_t i = 0; i < gang->lists->trackerCount; i++) {
        const CornerTracker &t = gang->trackers[i];
        const int64_t s = level_scale(t.level, picture->level);
        const int32_t cx = int32_t(t.subpixel[0].x * float(s));
        const int32_t cy = int32_t(t.subpixel[0].y * float(s));
        if (!t.locked) {
            line(cx - 6, cy - 6, cx + 6, cy + 6);
            line(cx + 6, cy - 6, cx - 6, cy + 6);
            continue;
        }
        // Clamped to the picture, so a box partly outside keeps its sides visible along the
        // border.
        const int32_t left = std::max(cx - 6, 0), right = std::min(cx + 6, w - 1);
        for (int32_t x = left; x < right; x++) {
            box_pixel(x, std::max(cy - 6, 0));
            box_pixel(x, std::min(cy + 6, h - 1));
        }
        for (int32_t y = std::max(cy - 5, 0); y < std::min(cy + 5, h - 1); y++) {
            box_pixel(left, y);
            box_pixel(right, y);
        }
        // The search radius is scaled like the position: a radius of 8 drawn one level finer
        // reaches 16 pixels. The window is centred on the tracker's current position.
        const int32_t r = int32_t(s * gang->predictors[i].searchRadius);
        line(cx - r, cy - r, cx + r, cy - r);
        line(cx + r, cy - r, cx + r, cy + r);
        line(cx + r, cy + r, cx - r, cy + r);
        line(cx - r, cy + r, cx - r, cy - r);
    }
}

void VIS2_Debug_DisplayOpticalFlow(const OpticalTrackerGang *gang, PyramidLevel *picture)
{
    const Vect2i centre{picture->width >> 1, picture->height >> 1};
    const Vect2f &m = gang->levelMotion[0];
    // The cast drops the fraction: a flow of (1.25, -0.5) ends 12 columns right and 5 rows up,
    // while one below 0.1 on both axes draws nothing.
    const Vect2i end{centre.x + int32_t(m.x * 10.0f), centre.y + int32_t(m.y * 10.0f)};
    VIS2_Debug_TraceSegment(&centre, &end, 0, picture);
}
