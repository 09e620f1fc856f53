/* Ordered comparisons of floats with the answers of <, <=, >, >=: false when either operand is
 * a NaN, -0 equal to +0. Without a floating-point unit (__SOFTFP__, the board) they compare the
 * bits as integers, inline, where the operators call the soft-float library (about a third of
 * the instructions); elsewhere they are the operators. For the flight engine's hot helpers. */
#ifndef FLOATMATH_FLOAT_COMPARE_H
#define FLOATMATH_FLOAT_COMPARE_H

#include <stdint.h>
#include <string.h>

static inline uint32_t floatmath_bits(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

/* The bits of a number as an integer ordered as the numbers are; -0 just below +0. */
static inline int32_t floatmath_order(uint32_t bits)
{
    return (int32_t)(bits ^ ((uint32_t)((int32_t)bits >> 31) >> 1));
}

/* Neither is a NaN. */
static inline int floatmath_ordered(uint32_t a, uint32_t b)
{
    return (a & 0x7fffffffu) <= 0x7f800000u && (b & 0x7fffffffu) <= 0x7f800000u;
}

/* Both are zeros, of either sign. */
static inline int floatmath_zeros(uint32_t a, uint32_t b)
{
    return ((a | b) << 1) == 0;
}

/* The integer forms, on every platform (the tests hold them to the operators). */
static inline int floatmath_less_bits(float a, float b)
{
    const uint32_t x = floatmath_bits(a), y = floatmath_bits(b);
    return floatmath_ordered(x, y) && !floatmath_zeros(x, y) &&
           floatmath_order(x) < floatmath_order(y);
}

static inline int floatmath_less_equal_bits(float a, float b)
{
    const uint32_t x = floatmath_bits(a), y = floatmath_bits(b);
    return floatmath_ordered(x, y) &&
           (floatmath_zeros(x, y) || floatmath_order(x) <= floatmath_order(y));
}

static inline int float_less(float a, float b)
{
#ifdef __SOFTFP__
    return floatmath_less_bits(a, b);
#else
    return a < b;
#endif
}

static inline int float_less_equal(float a, float b)
{
#ifdef __SOFTFP__
    return floatmath_less_equal_bits(a, b);
#else
    return a <= b;
#endif
}

static inline int float_greater(float a, float b)
{
    return float_less(b, a);
}

static inline int float_greater_equal(float a, float b)
{
    return float_less_equal(b, a);
}

#endif
