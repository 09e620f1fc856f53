/*
 * Maps a pixel through a rotation: the entry points reduce it to an offset from the centre, and
 * the shared helper rotates, divides by depth and adds the centre back.
 */
#include "common/projection.h"

static void project(float dx, float dy, const Vect2i *centre, float f, const Matrix33f *h,
                    Vect2f *out)
{
    const float *m = h->m;
    // w is the third component of the rotated ray (dx / f, dy / f, 1), so f must not be 0. With
    // the identity, w = 1 and the pixel stays put.
    const float w = (dx * m[6]) / f + (dy * m[7]) / f + m[8];
    out->x = float(centre->x) + ((dx * m[0] + dy * m[1]) + f * m[2]) / w;
    out->y = float(centre->y) + ((dx * m[3] + dy * m[4]) + f * m[5]) / w;
}

void VIS2_Proj_pointf(const Vect2f *point, const Vect2i *centre, float focal, const Matrix33f *h,
                      Vect2f *out)
{
    project(point->x - float(centre->x), point->y - float(centre->y), centre, focal, h, out);
}

void VIS2_Proj_pointi(const Vect2i *point, const Vect2i *centre, float focal, const Matrix33f *h,
                      Vect2f *out)
{
    project(float(point->x - centre->x), float(point->y - centre->y), centre, focal, h, out);
}
