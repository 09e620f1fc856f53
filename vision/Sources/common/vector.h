#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small single-precision vectors. Results go through the first argument; element-wise
// operations may write over an operand.

typedef struct Vect2i {
    int32_t x;
    int32_t y;
} Vect2i;

typedef struct Vect2f {
    float x;
    float y;
} Vect2f;

typedef struct Vect3f {
    float x;
    float y;
    float z;
} Vect3f;

void VIS2_Vect3f_fillFromArray(Vect3f *out, const float values[3]);
void VIS2_Vect3f_Cross(Vect3f *out, const Vect3f *a, const Vect3f *b);
void VIS2_Vect3f_Dot(float *out, const Vect3f *a, const Vect3f *b);
void VIS2_Vect3f_Add(Vect3f *out, const Vect3f *a, const Vect3f *b);
void VIS2_Vect3f_Sub(Vect3f *out, const Vect3f *a, const Vect3f *b);
void VIS2_Vect3f_MulConst(Vect3f *out, const Vect3f *a, float k);
void VIS2_Vect2f_MulConst(Vect2f *out, const Vect2f *a, float k);
float VIS2_Vect3f_Norm(const Vect3f *a);
// Rounds each component half away from zero: 2.5 -> 3, -2.5 -> -3.
void VIS2_Vect2f_Round(Vect2i *out, const Vect2f *in);

#ifdef __cplusplus
}
#endif
