/*
 * Draws lines, boxes, circles, arrows and a test pattern straight into a picture's luma and chroma
 * planes. The line shapes go through walk_segment, which computes the points and passes them to a
 * plotting function for plain luma or for coloured 2 x 2 blocks. Circles plot single pixels
 * instead, with steps from midpoint_step. Clipping happens per point, so shapes may lie partly or
 * wholly outside the picture. Apart from the pattern, which counts from the picture origin,
 * coordinates include the border.
 */
#include "vision1_src/vision1_drawing.h"

#include <math.h>
#include <stdlib.h>

namespace
{

bool inside(const Vision1Picture *p, int32_t x, int32_t y)
{
    // With a border of 8 and a width of 176, x may run from 8 to 183; the border itself is never
    // drawn on.
    return x >= p->border && x < p->width + p->border && y >= p->border &&
           y < p->height + p->border;
}

void luma_point(Vision1Picture *p, int32_t x, int32_t y, uint8_t luma)
{
    if (inside(p, x, y))
        p->pixels[y * vision1_picture_stride(p) + x] = luma;
}

// Does no clipping of its own, so callers must have checked the matching luma position first. A
// picture without chroma planes simply keeps its luma drawing.
void chroma_sample(Vision1Picture *p, int32_t x, int32_t y, uint8_t u, uint8_t v)
{
    if (p->uPixels != nullptr)
        p->uPixels[y * p->vStride + x] = u;
    if (p->vPixels != nullptr)
        p->vPixels[y * p->vStride + x] = v;
}

struct Colour {
    uint8_t u, v, luma;
};

// Chroma-unit point: its 2 x 2 luma block (each sample clipped) and its chroma samples.
void coloured_point(Vision1Picture *p, int32_t x, int32_t y, Colour c)
{
    // Clips on the block's top left sample, which also covers the chroma write; the other three
    // samples are clipped one by one in luma_point.
    if (!inside(p, 2 * x, 2 * y))
        return;
    for (int32_t dy = 0; dy < 2; dy++)
        for (int32_t dx = 0; dx < 2; dx++)
            luma_point(p, 2 * x + dx, 2 * y + dy, c.luma);
    chroma_sample(p, x, y, c.u, c.v);
}

// Steps along the longer axis from the end with the smaller coordinate.
template <typename Plot> void walk_segment(Vect2i a, Vect2i b, Plot plot)
{
    // A segment of no length draws nothing. This also guards the division below, since t1 - t0 is
    // 0 only when both ends are equal.
    if (a.x == b.x && a.y == b.y)
        return;
    const bool alongY = abs(b.x - a.x) <= abs(b.y - a.y);
    // (t, other) coordinates of both ends: t the stepped axis.
    int32_t t0 = alongY ? a.y : a.x, o0 = alongY ? a.x : a.y;
    int32_t t1 = alongY ? b.y : b.x, o1 = alongY ? b.x : b.y;
    // Ordering the ends lets the loop count upwards and makes the same pixels come out whichever
    // end was given first.
    if (t0 > t1) {
        const int32_t tt = t0, oo = o0;
        t0 = t1;
        o0 = o1;
        t1 = tt;
        o1 = oo;
    }
    for (int32_t t = t0; t <= t1; t++) {
        // Interpolates from the start each time, so rounding errors do not add up. From (0, 0) to
        // (5, 2) the y values are 0, 0, 0, 1, 1, 2.
        const int32_t o = o0 + (t - t0) * (o1 - o0) / (t1 - t0);
        if (alongY)
            plot(o, t);
        else
            plot(t, o);
    }
}

void coloured_segment(Vision1Picture *p, Vect2i a, Vect2i b, Colour c)
{
    walk_segment(a, b, [&](int32_t x, int32_t y) { coloured_point(p, x, y, c); });
}

// Corners of a rectangle given in luma units, converted to chroma units.
struct ChromaBox {
    int32_t left, right, top, bottom;
};

ChromaBox chroma_box(Vect2i centre, int32_t w, int32_t h)
{
    // The shift rounds down for negative corners too, where a division by 2 would round towards
    // zero: -3 becomes -2. Centre (100, 60) with w = 20 and h = 10 gives left 45, right 55, top 27
    // and bottom 32.
    return {(centre.x - w / 2) >> 1, (centre.x + w / 2) >> 1, (centre.y - h / 2) >> 1,
            (centre.y + h / 2) >> 1};
}

void trace_box(Vect2i tl, Vect2i br, uint8_t luma, Vision1Picture *p)
{
    const Vect2i tr{br.x, tl.y};
    const Vect2i bl{tl.x, br.y};
    vision1_trace_segment(tl, tr, luma, p);
    vision1_trace_segment(tr, br, luma, p);
    vision1_trace_segment(br, bl, luma, p);
    vision1_trace_segment(bl, tl, luma, p);
}

void pixel_point(Vision1Picture *p, int32_t x, int32_t y, Colour c)
{
    if (!inside(p, x, y))
        return;
    p->pixels[y * vision1_picture_stride(p) + x] = c.luma;
    // Four luma pixels share this chroma sample, so the last one drawn sets the colour for its
    // neighbours as well.
    chroma_sample(p, x >> 1, y >> 1, c.u, c.v);
}

void pixel_row(Vision1Picture *p, int32_t y, int32_t x0, int32_t x1, Colour c)
{
    for (int32_t x = x0; x <= x1; x++)
        pixel_point(p, x, y, c);
}

// One step of the midpoint circle.
void midpoint_step(int32_t &d, int32_t x, int32_t &y)
{
    if (d >= 0) {
        d += 2 * (x - y) + 5;
        y -= 1;
    } else {
        d += 2 * x + 3;
    }
}

} // namespace

void vision1_trace_segment(Vect2i a, Vect2i b, uint8_t luma, Vision1Picture *picture)
{
    walk_segment(a, b, [&](int32_t x, int32_t y) { luma_point(picture, x, y, luma); });
}

void vision1_trace_cross(Vect2i c, int32_t size, uint8_t luma, Vision1Picture *picture)
{
    const int32_t s = size + 4;
    vision1_trace_segment({c.x - s, c.y}, {c.x + s, c.y}, luma, picture);
    vision1_trace_segment({c.x, c.y - s}, {c.x, c.y + s}, luma, picture);
}

void vision1_trace_fenetre(Vect2i c, int32_t h, uint8_t luma, Vision1Picture *picture)
{
    trace_box({c.x - h, c.y - h}, {c.x + h, c.y + h}, luma, picture);
}

void vision1_trace_rectangle(Vect2i c, int32_t w, int32_t h, uint8_t luma, Vision1Picture *picture)
{
    // Halves are whole numbers, so an odd size draws like the even one below it: w = 5 reaches 2
    // pixels to each side, as w = 4 does.
    trace_box({c.x - w / 2, c.y - h / 2}, {c.x + w / 2, c.y + h / 2}, luma, picture);
}

void vision1_trace_colored_segment(Vect2i a, Vect2i b, uint8_t u, uint8_t v, uint8_t luma,
                                   Vision1Picture *picture)
{
    coloured_segment(picture, a, b, {u, v, luma});
}

void vision1_trace_colored_rectangle(Vect2i centre, int32_t w, int32_t h, uint8_t u, uint8_t v,
                                     uint8_t luma, Vision1Picture *picture)
{
    const ChromaBox b = chroma_box(centre, w, h);
    const Colour c{u, v, luma};
    coloured_segment(picture, {b.left, b.top}, {b.right, b.top}, c);
    coloured_segment(picture, {b.right, b.top}, {b.right, b.bottom}, c);
    coloured_segment(picture, {b.right, b.bottom}, {b.left, b.bottom}, c);
    coloured_segment(picture, {b.left, b.bottom}, {b.left, b.top}, c);
}

void vision1_patch_draw_labelled_rectangle(Vision1Picture *picture, int32_t label, Vect2i centre,
                                           int32_t w, int32_t h)
{
    // These two labels use one colour all round and differ only in U: 0 for label 1 and 255 for
    // label 8.
    if (label == 1 || label == 8) {
        const uint8_t u = label == 8 ? 255 : 0;
        vision1_trace_colored_rectangle(centre, w, h, u, 0, 128, picture);
        return;
    }
    // Labels 2 and 4 mark one half of the rectangle in V.
    const ChromaBox b = chroma_box(centre, w, h);
    const int32_t mid = (b.top + b.bottom) / 2;
    const uint8_t upperV = label == 4 ? 255 : 0;
    const Colour upper{0, upperV, 128};
    const Colour lower{0, uint8_t(255 - upperV), 128};
    coloured_segment(picture, {b.left, b.top}, {b.right, b.top}, upper);
    coloured_segment(picture, {b.left, b.top}, {b.left, mid}, upper);
    coloured_segment(picture, {b.right, b.top}, {b.right, mid}, upper);
    // Both halves include the row at mid, and the lower one is drawn last, so that row ends up in
    // the lower colour.
    coloured_segment(picture, {b.left, mid}, {b.left, b.bottom}, lower);
    coloured_segment(picture, {b.right, mid}, {b.right, b.bottom}, lower);
    coloured_segment(picture, {b.left, b.bottom}, {b.right, b.bottom}, lower);
}

void vision1_patch_draw_labels(Vision1Picture *picture, int32_t label, int32_t x, int32_t y)
{
    uint8_t u = 0, vTop = 0, vBottom = 0;
    switch (label) {
    case 1:
        break;
    case 2:
        vBottom = 255;
        break;
    case 4:
        vTop = 255;
        break;
    case 8:
        u = 255;
        break;
    default:
        // Unlike the labelled rectangle, which treats unknown labels as 2, the mark is left out.
        return;
    }
    for (int32_t dy = 0; dy < 2; dy++)
        for (int32_t dx = 0; dx < 2; dx++)
            if (inside(picture, 2 * (x + dx), 2 * (y + dy)))
                chroma_sample(picture, x + dx, y + dy, u, dy == 0 ? vTop : vBottom);
}

void vision1_draw_pixel(Vision1Picture *picture, int32_t x, int32_t y, uint8_t luma, uint8_t u,
                        uint8_t v)
{
    pixel_point(picture, x, y, {u, v, luma});
}

void vision1_draw_circle(Vision1Picture *picture, int32_t cx, int32_t cy, int32_t r, uint8_t luma,
                         uint8_t u, uint8_t v)
{
    if (r <= 0)
        return;
    const Colour c{u, v, luma};
    int32_t d = 1 - r, x = 0, y = r;
    while (y > x) {
        // The step comes before plotting, so the pixels use the lowered y. Radius 4 gives the
        // offsets (0, 4), (1, 3) and (2, 3), which the eight sign and axis swaps below turn into
        // the full ring.
        midpoint_step(d, x, y);
        const int32_t px[8] = {cx + x, cx - x, cx + x, cx - x, cx + y, cx - y, cx + y, cx - y};
        const int32_t py[8] = {cy + y, cy + y, cy - y, cy - y, cy + x, cy + x, cy - x, cy - x};
        for (int32_t k = 0; k < 8; k++)
            pixel_point(picture, px[k], py[k], c);
        x += 1;
    }
}

void vision1_draw_filled_circle(Vision1Picture *picture, int32_t cx, int32_t cy, int32_t r,
                                uint8_t luma, uint8_t u, uint8_t v)
{
    if (r < 1)
        return;
    const Colour c{u, v, luma};
    int32_t d = 1 - r, x = 0, y = r;
    do {
        midpoint_step(d, x, y);
        // Four rows per step fill the disc: two of half width x near the top and bottom, two of
        // half width y near the middle. Rows may be drawn again while y stays put, which changes
        // nothing as the colour is the same.
        pixel_row(picture, cy + y, cx - x, cx + x, c);
        pixel_row(picture, cy - y, cx - x, cx + x, c);
        pixel_row(picture, cy + x, cx - y, cx + y, c);
        pixel_row(picture, cy - x, cx - y, cx + y, c);
        x += 1;
    } while (y > x);
}

void vision1_draw_arrow(Vision1Picture *picture, int32_t x, int32_t y, int32_t length, double angle)
{
    const double s = sin(angle), c = cos(angle);
    // y grows downwards, hence the minus. From (100, 80) with length 20 and angle 0 the tip is
    // (100, 60) and the base runs from (105, 80) to (95, 80).
    const Vect2i tip{int32_t(x + length * s), int32_t(y - length * c)};
    const Vect2i b1{int32_t(x + 5 * c), int32_t(y + 5 * s)};
    const Vect2i b2{int32_t(x - 5 * c), int32_t(y - 5 * s)};
    vision1_trace_segment(tip, b1, 255, picture);
    vision1_trace_segment(b1, b2, 255, picture);
    vision1_trace_segment(b2, tip, 255, picture);
}

void vision1_draw_target(Vision1Picture *picture, int32_t phase)
{
    const int32_t w = picture->width, h = picture->height;
    const int32_t stride = vision1_picture_stride(picture);
    uint8_t *origin = vision1_picture_origin(picture);
    const int32_t p = phase % w;
    // Leftmost blob column that still reaches column 0.
    int32_t firstX = p - 8;
    // Ends with firstX between -16 and -1 for a phase of 0 or more: p = 0 gives -8, and p = 8
    // gives -16, whose disc cell still includes column 0.
    while (firstX + 16 >= 0)
        firstX -= 16;
    firstX += 16;
    const int32_t lastY = ((h - 24) / 16) * 16 + 24;
    for (int32_t y0 = -24; y0 <= lastY; y0 += 16) {
        for (int32_t x0 = firstX; x0 < w; x0 += 16) {
            // Cells are 17 samples wide and high and share their edge with the next one. On an
            // edge the distance to the centre is at least 8, so both cells write 0 there and their
            // order does not matter.
            for (int32_t py = y0 < 0 ? 0 : y0; py <= y0 + 16 && py < h; py++) {
                for (int32_t px = x0 < 0 ? 0 : x0; px <= x0 + 16 && px < w; px++) {
                    int32_t value = 0;
                    // The stripes depend on the picture column alone, so they stand still while
                    // the discs move with the phase.
                    if (px % 4 >= 2) {
                        const int32_t dx = px - (x0 + 8), dy = py - (y0 + 8);
                        // Falls from 255 at the centre to 0 at distance 8; at distance 4 it is 255
                        // - 63 = 192. Further out it would be negative, hence the clamp before the
                        // cast to a byte.
                        value = 255 - (255 * (dx * dx + dy * dy)) / 64;
                        if (value < 0)
                            value = 0;
                    }
                    origin[py * stride + px] = uint8_t(value);
                }
            }
        }
    }
}
