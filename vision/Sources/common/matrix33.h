#pragma once

#include "common/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

// 3 x 3 single-precision matrix, row-major: entry 3r + c is row r, column c.
typedef struct Matrix33f {
    float m[9];
} Matrix33f;

extern const Matrix33f Matrix33f_IDENTITY;

// Element-wise operations may write over an operand; the products and the out-of-place
// transpose must not share storage with an operand.
void VIS2_Matrix33f_print(const Matrix33f *matrix, const char *label); // debug hook, silent
void VIS2_Matrix33f_Multiply(Matrix33f *out, const Matrix33f *a, const Matrix33f *b);
void VIS2_Matrix33f_Add(Matrix33f *out, const Matrix33f *a, const Matrix33f *b);
void VIS2_Matrix33f_Sub(Matrix33f *out, const Matrix33f *a, const Matrix33f *b);
void VIS2_Matrix33f_MulConst(Matrix33f *out, const Matrix33f *a, float k);
void VIS2_Matrix33f_Copy(Matrix33f *dst, const Matrix33f *src);
void VIS2_Matrix33f_fillFrom2DArray(Matrix33f *out, const float values[3][3]);
void VIS2_Matrix33f_MultiplyVector(Vect3f *out, const Matrix33f *m, const Vect3f *v);
void VIS2_Matrix33f_Transpose(Matrix33f *out, const Matrix33f *m);
void VIS2_Matrix33f_Transpose_InPlace(Matrix33f *m);

#ifdef __cplusplus
}
#endif
