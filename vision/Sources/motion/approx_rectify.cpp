/*
 * Warps a source picture by a camera rotation, using a coarse grid of exactly projected nodes.
 * project_nodes gives the source position of each node and a flag for whether it can be sampled,
 * while valid_region maps the source outline the other way to get row bounds in the destination.
 * VIS2_approx_rectify_image then walks the tiles and chooses by the flags between the plain warp,
 * the one restricted to the extents, and no drawing. Both passes use the same scaled focal length
 * and centre, and the extents must be complete before the first restricted tile.
 */
#include "motion/approx_rectify.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/projection.h"
#include "motion/of_drawRestrictTile.h"
#include "motion/of_drawTile.h"

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(Extents) == 16);
#endif

namespace
{

constexpr int32_t kTile = 32;

// Nodes needed so that the last one lies at or past the far edge: 320 pixels give 11 nodes (0 to
// 320), 240 give 9 (0 to 256), the last tile being partial.
int32_t node_count(int32_t size)
{
    return size % kTile == 0 ? size / kTile + 1 : size / kTile + 2;
}

// Source positions (8.8) of the destination nodes, advancing the homography incrementally.
void project_nodes(Vect2i *nodes, uint8_t *valid, int32_t nx, int32_t ny, float f, int32_t cx,
                   int32_t cy, const Matrix33f *h, int32_t width, int32_t height)
{
    const float *m = h->m;
    const float dx = float(-cx);
    const float dy = float(-cy);
    // The factor f of the projection is folded into the denominator, so that xn / w and yn / w are
    // already pixel offsets from the centre.
    float wRow = (m[6] * dx + m[7] * dy) / f + m[8];
    float xRow = m[0] * dx + m[1] * dy + m[2] * f;
    float yRow = m[3] * dx + m[4] * dy + m[5] * f;
    const float wRight = m[6] * kTile / f, wDown = m[7] * kTile / f;
    const float xRight = m[0] * kTile, xDown = m[1] * kTile;
    const float yRight = m[3] * kTile, yDown = m[4] * kTile;
    // The strict limit keeps the next column and row inside the picture too: at width 320 the
    // largest accepted x is 81663, which is column 318 plus 255/256.
    const int32_t xLimit = (width - 1) * 256;
    const int32_t yLimit = (height - 1) * 256;

    for (int32_t i = 0; i < ny; i++) {
        float w = wRow, xn = xRow, yn = yRow;
        for (int32_t j = 0; j < nx; j++) {
            const Vect2f position{float(cx) + xn / w, float(cy) + yn / w};
            Vect2f fixed;
            VIS2_Vect2f_MulConst(&fixed, &position, 256.0f);
            Vect2i &node = nodes[i * nx + j];
            VIS2_Vect2f_Round(&node, &fixed);
            valid[i * nx + j] = node.x >= 0 && node.y >= 0 && node.x < xLimit && node.y < yLimit;
            w += wRight;
            xn += xRight;
            yn += yRight;
        }
        wRow += wDown;
        xRow += xDown;
        yRow += yDown;
    }
}

enum class Bound { Min, Max };

// Writes the column of one edge of the projected source outline into the row bounds.
void trace_edge(Extents *e, Vect2i from, Vect2i to, int k, int32_t width, int32_t height)
{
    int32_t dx = to.x - from.x;
    int32_t dy = to.y - from.y;
    // Ordered by rising y so that the row loop runs forward; dx changes sign with the swap, and
    // the side chosen below relies on that sign.
    if (dy < 0) {
        std::swap(from, to);
        dx = -dx;
        dy = -dy;
    }
    // A horizontal edge bounds no row, and dy is the divisor below.
    if (dy == 0)
        return;
    Bound bound = Bound::Min;
    // The right and left edges have a fixed side. A top edge that descends to the right has the
    // picture on its left, so it gives the maximum; the bottom edge works the opposite way.
    switch (k) {
    case 0: // top
        bound = dx >= 0 ? Bound::Max : Bound::Min;
        break;
    case 1: // right
        bound = Bound::Max;
        break;
    case 2: // bottom
        bound = dx < 0 ? Bound::Max : Bound::Min;
        break;
    default: // left
        bound = Bound::Min;
        break;
    }
    int32_t *column = bound == Bound::Max ? e->xmax : e->xmin;
    const int32_t ye = std::min(to.y, height - 1);
    for (int32_t r = std::max(from.y, 0); r <= ye; r++) {
        // Linear interpolation in integers: from (10, 0) to (14, 8), row 3 gives (80 + 12) / 8 =
        // 11.
        const int32_t x = (dy * from.x + (r - from.y) * dx) / dy;
        column[r] = std::clamp(x, 0, width - 1);
    }
}

void valid_region(Extents *e, float f, const Vect2i &centre, const Matrix33f *h, int32_t width,
                  int32_t height)
{
    Matrix33f inverse;
    // h is a rotation, so its transpose is its inverse and takes source corners to destination
    // positions.
    VIS2_Matrix33f_Transpose(&inverse, h);
    const Vect2i corners[4] = {{0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1}};
    Vect2i p[4];
    for (int k = 0; k < 4; k++) {
        Vect2f projected;
        VIS2_Proj_pointi(&corners[k], &centre, f, &inverse, &projected);
        VIS2_Vect2f_Round(&p[k], &projected);
    }

    // An edge writes one bound of the rows it crosses, so both start at full width; a row that no
    // edge crosses keeps it.
    for (int32_t r = 0; r < height; r++) {
        e->xmin[r] = 0;
        e->xmax[r] = width - 1;
    }
    const auto [low, high] = std::minmax({p[0].y, p[1].y, p[2].y, p[3].y});
    e->first = std::clamp(low, 0, height - 1);
    e->last = std::clamp(high, 0, height - 1);
    // Later edges win on the rows they share.
    for (int k = 0; k < 4; k++)
        trace_edge(e, p[k], p[(k + 1) % 4], k, width, height);
}

} // namespace

void VIS2_approx_rectify_image(const PyramidLevel *src, PyramidLevel *dst, float focal, int32_t cx,
                               int32_t cy, const Matrix33f *h, Extents *extents)
{
    const int32_t width = dst->width;
    const int32_t height = dst->height;
    const int32_t nx = node_count(width);
    const int32_t ny = node_count(height);
    // One pyramid level halves the picture, so focal length and centre are halved per level as
    // well.
    const float f = focal / float(1 << src->level);
    const Vect2i centre{cx >> src->level, cy >> src->level};

    // The flight program's pictures need a few nodes: those live on the stack, so that a frame
    // allocates nothing; larger pictures take the heap.
    constexpr int32_t kStackNodes = 256;
    Vect2i stackNodes[kStackNodes];
    uint8_t stackValid[kStackNodes];
    // A 320 x 240 picture needs 11 * 9 = 99 nodes and stays on the stack; 640 x 480 needs 21 * 16
    // = 336 and goes to the heap.
    const bool onStack = nx * ny <= kStackNodes;
    auto *nodes = onStack ? stackNodes : static_cast<Vect2i *>(malloc(sizeof(Vect2i) * nx * ny));
    auto *valid = onStack ? stackValid : static_cast<uint8_t *>(malloc(size_t(nx) * ny));
    project_nodes(nodes, valid, nx, ny, f, centre.x, centre.y, h, width, height);
    valid_region(extents, f, centre, h, src->width, src->height);

    for (int32_t i = 0; i + 1 < ny; i++) {
        for (int32_t j = 0; j + 1 < nx; j++) {
            const int32_t n00 = i * nx + j, n01 = n00 + 1, n10 = n00 + nx, n11 = n10 + 1;
            // Four sampleable corners allow the unrestricted warp, one to three need the row
            // bounds, and a tile with none is skipped, leaving its destination pixels as they
            // were.
            const int count = valid[n00] + valid[n01] + valid[n10] + valid[n11];
            if (count == 4)
                VIS2_draw_tile_Select(src, dst, kTile * j, kTile * i, &nodes[n00], &nodes[n01],
                                      &nodes[n10], &nodes[n11]);
            else if (count > 0)
                VIS2_draw_restrict_tile_Select(
                    src, dst, kTile * j, kTile * i, &nodes[n00], &nodes[n01], &nodes[n10],
                    &nodes[n11], extents->first, extents->last, extents->xmin, extents->xmax);
        }
    }
    if (!onStack) {
        free(nodes);
        free(valid);
    }
}
