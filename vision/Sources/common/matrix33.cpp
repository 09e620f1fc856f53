/*
 * Arithmetic on nine floats with no allocation and no state of its own. Each result is written
 * into the destination entry by entry while later entries still read the operands, which is what
 * decides where destination and operand may be the same matrix.
 */
#include "common/matrix33.h"

#include <utility>

const Matrix33f Matrix33f_IDENTITY = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

void VIS2_Matrix33f_print(const Matrix33f *, const char *) {}

void VIS2_Matrix33f_Multiply(Matrix33f *out, const Matrix33f *a, const Matrix33f *b)
{
    // Entry (r, c) is row r of a times column c of b: r = 1, c = 2 fills m[5] from a's entries 3,
    // 4, 5 and b's 2, 5, 8.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out->m[3 * r + c] = a->m[3 * r] * b->m[c] + a->m[3 * r + 1] * b->m[3 + c] +
                                a->m[3 * r + 2] * b->m[6 + c];
}

void VIS2_Matrix33f_Add(Matrix33f *out, const Matrix33f *a, const Matrix33f *b)
{
    for (int i = 0; i < 9; i++)
        out->m[i] = a->m[i] + b->m[i];
}

void VIS2_Matrix33f_Sub(Matrix33f *out, const Matrix33f *a, const Matrix33f *b)
{
    for (int i = 0; i < 9; i++)
        out->m[i] = a->m[i] - b->m[i];
}

void VIS2_Matrix33f_MulConst(Matrix33f *out, const Matrix33f *a, float k)
{
    for (int i = 0; i < 9; i++)
        out->m[i] = k * a->m[i];
}

void VIS2_Matrix33f_Copy(Matrix33f *dst, const Matrix33f *src)
{
    *dst = *src;
}

void VIS2_Matrix33f_fillFrom2DArray(Matrix33f *out, const float values[3][3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out->m[3 * r + c] = values[r][c];
}

void VIS2_Matrix33f_MultiplyVector(Vect3f *out, const Matrix33f *m, const Vect3f *v)
{
    // If out were v, x would be overwritten before the next two rows read it.
    out->x = m->m[0] * v->x + m->m[1] * v->y + m->m[2] * v->z;
    out->y = m->m[3] * v->x + m->m[4] * v->y + m->m[5] * v->z;
    out->z = m->m[6] * v->x + m->m[7] * v->y + m->m[8] * v->z;
}

void VIS2_Matrix33f_Transpose(Matrix33f *out, const Matrix33f *m)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out->m[3 * c + r] = m->m[3 * r + c];
}

void VIS2_Matrix33f_Transpose_InPlace(Matrix33f *m)
{
    // Each off-diagonal pair is swapped once; a loop over all nine entries would swap them back
    // again.
    std::swap(m->m[1], m->m[3]);
    std::swap(m->m[2], m->m[6]);
    std::swap(m->m[5], m->m[7]);
}
