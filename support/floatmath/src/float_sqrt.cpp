#include "floatmath/float_sqrt.h"

#include <array>
#include <bit>
#include <cstdint>

namespace
{

/* floor(sqrt(v)), digit by digit: for the table only, at compile time. */
constexpr uint64_t floor_sqrt(uint64_t v)
{
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

/* 1 / sqrt(t) at the middle t = (2j + 1) / 512 of each interval [j / 256, (j + 1) / 256) of
 * [1/4, 1), j = 64 .. 255, scaled by 2^15: within 2^-8 of 1 / sqrt over the whole interval. */
constexpr std::array<uint16_t, 192> make_reciprocal_roots()
{
    std::array<uint16_t, 192> table{};
    for (uint64_t j = 64; j < 256; ++j)
        table[j - 64] = static_cast<uint16_t>(floor_sqrt((uint64_t{1} << 39) / (2 * j + 1)));
    return table;
}

constexpr std::array<uint16_t, 192> reciprocal_roots = make_reciprocal_roots();

/* One Newton step r' = r (3 - t r^2) / 2 towards 1 / sqrt(t), with t = a / 2^32 and r = R / 2^30.
 * Each step squares the relative error; the truncations add about 2^-28. */
inline uint32_t newton_step(uint32_t a, uint32_t r)
{
    const uint32_t r2 = static_cast<uint32_t>((uint64_t{r} * r) >> 32);   /* r^2, 2^28 */
    const uint32_t tr2 = static_cast<uint32_t>((uint64_t{a} * r2) >> 32); /* t r^2, 2^28 */
    return static_cast<uint32_t>((uint64_t{r} * ((3u << 28) - tr2)) >> 29);
}

/* Inlined into both entry points: the board calls it some thirty times an engine step. */
[[gnu::always_inline]] inline bool positive_root(float x, float &root)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    /* above zero and finite: 0x00000001 .. 0x7f7fffff */
    if (bits - 1 >= 0x7f7fffffu)
        return false;
    int exponent = static_cast<int>(bits >> 23); /* biased */
    uint32_t m = bits & 0x7fffffu;
    if (exponent == 0) {
        /* subnormal: shift the leading one up to the hidden bit's place */
        const int shift = std::countl_zero(m) - 8;
        m <<= shift;
        exponent = 1 - shift;
    } else {
        m |= 0x800000u;
    }
    /* x = m 2^(e - 23) with e = exponent - 127; make e even so that the root's exponent is e/2 */
    int e = exponent - 127;
    if (e & 1) {
        m <<= 1;
        --e;
    }
    /* sqrt(x) = sqrt(M) 2^(e/2 - 23) with M = m 2^23 in [2^46, 2^48): its root q has 24 bits.
     * An estimate first, from t = M / 2^48 = a / 2^32 in [1/4, 1): sqrt(M) = t (1 / sqrt(t)) 2^24.
     */
    const uint32_t a = m << 7;
    uint32_t r = uint32_t{reciprocal_roots[(a >> 24) - 64]} << 15;
    r = newton_step(a, r);
    r = newton_step(a, r);
    uint32_t q = static_cast<uint32_t>((uint64_t{a} * r) >> 38);
    /* Then exactly: q = floor(sqrt(M)), rest = M - q^2 in [0, 2q]. The estimate is within one
     * unit of it, so M - q^2 is far inside 32 bits and the low words give it exactly. */
    int32_t rest = static_cast<int32_t>((m << 23) - q * q);
    while (rest < 0) {
        --q;
        rest += static_cast<int32_t>(2 * q + 1);
    }
    while (rest > static_cast<int32_t>(2 * q)) {
        rest -= static_cast<int32_t>(2 * q + 1);
        ++q;
    }
    /* To nearest: up when sqrt(M) > q + 1/2, that is M > q^2 + q + 1/4. It is never exactly
     * q + 1/2, so the tie rule never applies; rounding up never carries past 24 bits. */
    if (rest > static_cast<int32_t>(q))
        ++q;
    /* q carries the hidden bit, which adds one to the exponent field: hence 126 */
    root = std::bit_cast<float>((static_cast<uint32_t>(e / 2 + 126) << 23) + q);
    return true;
}

} // namespace

extern "C" int float_sqrt_positive(float x, float *root)
{
    return positive_root(x, *root) ? 1 : 0;
}

#ifdef FLOATMATH_WRAPS_SQRTF
/* The board's programs link with --wrap=sqrtf: their calls to sqrtf come here, and the C
 * library's own function is __real_sqrtf. */
extern "C" float __real_sqrtf(float x);

extern "C" float __wrap_sqrtf(float x)
{
    float root;
    /* The C library answers the rest, with its NaNs and errno. */
    return positive_root(x, root) ? root : __real_sqrtf(x);
}
#endif
