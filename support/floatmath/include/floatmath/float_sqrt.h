/* The square root of a float in integer arithmetic, rounded to nearest as IEEE 754 requires of
 * sqrtf, so the same bits as any correct sqrtf. The board has no floating-point unit: its C
 * library's sqrtf finds the root bit by bit and then probes the rounding mode with float
 * arithmetic, several times the instructions of this. The board's programs reach it through
 * their calls to sqrtf (floatmath's link option); the C library keeps the inputs with errors,
 * infinities or NaNs. */
#ifndef FLOATMATH_FLOAT_SQRT_H
#define FLOATMATH_FLOAT_SQRT_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 and *root = the square root of x, for x above zero and finite (subnormals included);
 * 0 and *root untouched for every other x (zeros, negatives, infinities, NaNs). */
int float_sqrt_positive(float x, float *root);

#ifdef __cplusplus
}
#endif

#endif
