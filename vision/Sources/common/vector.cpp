/*
 * Component arithmetic on small float vectors, each result built in full from the operands before
 * it is stored through the output pointer.
 */
#include "common/vector.h"

#include <cmath>

#include "common/rounding.h"

void VIS2_Vect3f_fillFromArray(Vect3f *out, const float values[3])
{
    *out = Vect3f{values[0], values[1], values[2]};
}

void VIS2_Vect3f_Cross(Vect3f *out, const Vect3f *a, const Vect3f *b)
{
    // All three components are ready before *out changes, so out may point to a or b. For (1, 0,
    // 0) and (0, 1, 0) the result is (0, 0, 1).
    const Vect3f r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;
}

void VIS2_Vect3f_Dot(float *out, const Vect3f *a, const Vect3f *b)
{
    *out = a->x * b->x + a->y * b->y + a->z * b->z;
}

void VIS2_Vect3f_Add(Vect3f *out, const Vect3f *a, const Vect3f *b)
{
    *out = Vect3f{a->x + b->x, a->y + b->y, a->z + b->z};
}

void VIS2_Vect3f_Sub(Vect3f *out, const Vect3f *a, const Vect3f *b)
{
    *out = Vect3f{a->x - b->x, a->y - b->y, a->z - b->z};
}

void VIS2_Vect3f_MulConst(Vect3f *out, const Vect3f *a, float k)
{
    *out = Vect3f{k * a->x, k * a->y, k * a->z};
}

void VIS2_Vect2f_MulConst(Vect2f *out, const Vect2f *a, float k)
{
    *out = Vect2f{k * a->x, k * a->y};
}

float VIS2_Vect3f_Norm(const Vect3f *a)
{
    return sqrtf(a->x * a->x + a->y * a->y + a->z * a->z);
}

// The rounded components must fit an int32_t, because converting a larger float is undefined.
void VIS2_Vect2f_Round(Vect2i *out, const Vect2f *in)
{
    *out = Vect2i{vis2_round_half_away(in->x), vis2_round_half_away(in->y)};
}
