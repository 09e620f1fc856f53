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
    if (std::abs(dx) <= std::abs(dy)) {
        if (dy == 0)
            return;
        if (a.y > b.y)
            std::swap(a, b);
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
    const int32_t pl = std::max(centre->x / 2 - (width >> 2), 0);
    const int32_t pr = std::min(centre->x / 2 + (width >> 2), picture->uWidth - 1);
    const int32_t top = std::max(centre->y - (height >> 1), 0);
    const int32_t bottom = std::min(centre->y + (height >> 1), picture->uHeight - 1);
    const auto paint = [&](int32_t pair, int32_t row) {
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
    for (int32_t row = top; row <= bottom; row++) {
        paint(pl, row);
        paint(pr, row);
    }
}
