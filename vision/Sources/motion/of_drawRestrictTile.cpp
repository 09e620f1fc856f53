/*
 * Binds the shared tile-warp template to three pairs of source and destination formats and picks
 * between them at run time. The named functions differ only in their template arguments, while
 * VIS2_draw_restrict_tile_Select reads the formats of both pictures and forwards its arguments
 * unchanged.
 */
#include "motion/of_drawRestrictTile.h"

#include "common/vis2_fatal.h"
#include "motion/tile_warp.h"

// The first two template arguments are the byte steps between luma samples in source and
// destination, 2 for interlaced and 1 for planar. Formats are not checked here, so a direct caller
// must pass matching pictures.
void VIS2_draw_restrict_tile(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                             const Vect2i *p00, const Vect2i *p01, const Vect2i *p10,
                             const Vect2i *p11, int32_t first, int32_t last, const int32_t *xmin,
                             const int32_t *xmax)
{
    vis2_warp_tile<2, 2, true>(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
}

// Reads every second source byte and writes adjacent destination bytes.
void VIS2_draw_restrict_tile_ItoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                  int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                  const Vect2i *p10, const Vect2i *p11, int32_t first, int32_t last,
                                  const int32_t *xmin, const int32_t *xmax)
{
    vis2_warp_tile<2, 1, true>(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
}

// Both pictures use adjacent bytes; an interlaced one passed here would have its chroma read as
// luma.
void VIS2_draw_restrict_tile_PtoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                  int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                  const Vect2i *p10, const Vect2i *p11, int32_t first, int32_t last,
                                  const int32_t *xmin, const int32_t *xmax)
{
    vis2_warp_tile<1, 1, true>(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
}

// The choice is made anew for each tile, from the format fields alone.
void VIS2_draw_restrict_tile_Select(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                    int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                    const Vect2i *p10, const Vect2i *p11, int32_t first,
                                    int32_t last, const int32_t *xmin, const int32_t *xmax)
{
    // Planar to interlaced has no branch of its own and ends in the fatal call, as does an unknown
    // format.
    if (src->format == FORMAT_INTERLACED && dst->format == FORMAT_INTERLACED)
        VIS2_draw_restrict_tile(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
    else if (src->format == FORMAT_INTERLACED && dst->format == FORMAT_PLANAR)
        VIS2_draw_restrict_tile_ItoP(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
    else if (src->format == FORMAT_PLANAR && dst->format == FORMAT_PLANAR)
        VIS2_draw_restrict_tile_PtoP(src, dst, x0, y0, p00, p01, p10, p11, first, last, xmin, xmax);
    else
        VIS2_FATAL("%s:%d no restrict tile drawing function available : format src %d, format "
                   "dst %d, library compiled with INTERLACED_MODE\n",
                   VIS2_SOURCE, __LINE__, src->format, dst->format);
}
