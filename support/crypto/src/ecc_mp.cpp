/*
 * Does multi-word arithmetic on arrays of 32-bit words, least significant first, both plain and
 * modulo a curve's prime. The public functions pass the word count through with_words to shared
 * templates, so the 8-word case gets its own compiled copy. Multiplication builds a double-width
 * product and leaves its reduction to the curve. The modular functions expect operands below p and
 * return results below p.
 */
#include "ecc_mp.h"

#include <type_traits>

#include "ecc_curve.h"

namespace
{

/* The word count: an int, or a compile-time 8 for P-256, whose loops then unroll. */
using P256Words = std::integral_constant<int, 8>;

/* f called with the word count: as P256Words where it is 8, so that its loops unroll. */
template <typename F> inline decltype(auto) with_words(int n, F &&f)
{
    return n == 8 ? f(P256Words{}) : f(n);
}

template <typename Words> inline int cmp_words(const uint32_t *a, const uint32_t *b, Words n)
{
    /* No early exit: the time does not tell where the values differ. */
    uint32_t gt = 0, lt = 0;
    for (int i = n - 1; i >= 0; --i) {
        // Stays 1 until the first difference from the top, after which lower words have no effect:
        // comparing {5, 1} with {0, 2} sets lt at the top word, and 5 > 0 is then ignored.
        uint32_t open = (gt | lt) ^ 1;
        gt |= open & static_cast<uint32_t>(a[i] > b[i]);
        lt |= open & static_cast<uint32_t>(a[i] < b[i]);
    }
    return static_cast<int>(gt) - static_cast<int>(lt);
}

template <typename Words>
inline uint32_t add_words(uint32_t *r, const uint32_t *a, const uint32_t *b, Words n)
{
    uint64_t acc = 0;
    for (int i = 0; i < n; ++i) {
        // Both operand words are read before r[i] is written, so r may be the same array as a or
        // b.
        acc += uint64_t{a[i]} + b[i];
        r[i] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
    return static_cast<uint32_t>(acc);
}

template <typename Words>
inline uint32_t sub_words(uint32_t *r, const uint32_t *a, const uint32_t *b, Words n)
{
    uint32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t d = uint64_t{a[i]} - b[i] - borrow;
        r[i] = static_cast<uint32_t>(d);
        // A negative difference wraps in 64 bits and sets the top bit: 0 - 1 stores 0xffffffff and
        // borrows 1.
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

template <typename Words>
inline void mod_add_words(uint32_t *r, const uint32_t *a, const uint32_t *b, const uint32_t *p,
                          Words n)
{
    // Two operands below p add up to less than 2p, so a single subtraction is enough. The carry
    // matters because the sum may need one bit more than n words.
    uint32_t carry = add_words(r, a, b, n);
    uint32_t t[ecc_max_words];
    uint32_t borrow = sub_words(t, r, p, n);
    /* keep the difference when the sum carried out or was not below p */
    uint32_t mask = 0u - (carry | (borrow ^ 1));
    for (int i = 0; i < n; ++i)
        r[i] = (t[i] & mask) | (r[i] & ~mask);
}

template <typename Words>
inline void mod_sub_words(uint32_t *r, const uint32_t *a, const uint32_t *b, const uint32_t *p,
                          Words n)
{
    // The mask is all ones when a was less than b, and p is then added back once. The carry out of
    // that addition cancels the borrow and is dropped.
    uint32_t mask = 0u - sub_words(r, a, b, n);
    uint64_t acc = 0;
    for (int i = 0; i < n; ++i) {
        acc += uint64_t{r[i]} + (p[i] & mask);
        r[i] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
}

} // namespace

int mp_cmp(const uint32_t *a, const uint32_t *b, int n)
{
    return with_words(n, [&](auto w) { return cmp_words(a, b, w); });
}

uint32_t mp_add(uint32_t *r, const uint32_t *a, const uint32_t *b, int n)
{
    return with_words(n, [&](auto w) { return add_words(r, a, b, w); });
}

uint32_t mp_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, int n)
{
    return with_words(n, [&](auto w) { return sub_words(r, a, b, w); });
}

bool mp_is_zero(const uint32_t *a, int n)
{
    uint32_t acc = 0;
    for (int i = 0; i < n; ++i)
        acc |= a[i];
    return acc == 0;
}

void mp_mod_add(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c)
{
    with_words(c.words, [&](auto w) { mod_add_words(r, a, b, c.p, w); });
}

void mp_mod_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c)
{
    with_words(c.words, [&](auto w) { mod_sub_words(r, a, b, c.p, w); });
}

namespace
{

/* t (2n words) = a * b, row by row; with n known when compiling (P-256) the rows unroll. */
template <typename Words>
inline void mul_words(uint32_t *t, const uint32_t *a, const uint32_t *b, Words n)
{
    for (int i = 0; i < 2 * n; ++i)
        t[i] = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t acc = 0;
        for (int j = 0; j < n; ++j) {
            // This cannot overflow: the largest product plus a full t word and a full carry is
            // exactly 2^64 - 1.
            acc += uint64_t{a[i]} * b[j] + t[i + j];
            t[i + j] = static_cast<uint32_t>(acc);
            acc >>= 32;
        }
        // Earlier rows have not reached this word, so the carry is assigned, not added.
        t[i + n] = static_cast<uint32_t>(acc);
    }
}

} // namespace

void mp_mod_mult(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c)
{
    // The product has its own buffer, so r may be the same array as a or b, and the reduction may
    // clobber t.
    uint32_t t[2 * ecc_max_words];
    with_words(c.words, [&](auto w) { mul_words(t, a, b, w); });
    c.reduce(r, t, c);
}

void mp_mod_square(uint32_t *r, const uint32_t *a, const ecc_curve &c)
{
    mp_mod_mult(r, a, a, c);
}

namespace
{

/* a = (a + (add ? p : 0)) / 2, keeping the carry of the addition as the new top bit. */
void half_mod(uint32_t *a, const ecc_curve &c)
{
    const int n = c.words;
    uint32_t top = 0;
    if (a[0] & 1)
        top = mp_add(a, a, c.p, n);
    for (int i = 0; i < n - 1; ++i)
        a[i] = (a[i] >> 1) | (a[i + 1] << 31);
    a[n - 1] = (a[n - 1] >> 1) | (top << 31);
}

void shift_right1(uint32_t *a, int n)
{
    for (int i = 0; i < n - 1; ++i)
        a[i] = (a[i] >> 1) | (a[i + 1] << 31);
    a[n - 1] >>= 1;
}

bool is_one(const uint32_t *a, int n)
{
    uint32_t acc = a[0] ^ 1;
    for (int i = 1; i < n; ++i)
        acc |= a[i];
    return acc == 0;
}

} // namespace

// Binary extended Euclid, which needs only shifts and subtractions. The operand must be below p:
// with a = p, u would become zero and the halving loop would never end. For a = 3 and p = 7, v
// goes 7, 4, 2, 1 while x2 goes 0, 6, 3, 5, and 3 * 5 = 15 is 1 modulo 7.
void mp_mod_inv(uint32_t *r, const uint32_t *a, const ecc_curve &c)
{
    const int n = c.words;
    uint32_t u[ecc_max_words], v[ecc_max_words], x1[ecc_max_words] = {1}, x2[ecc_max_words] = {};
    for (int i = 0; i < n; ++i) {
        u[i] = a[i];
        v[i] = c.p[i];
    }
    // Zero has no inverse; it is answered with zero, which also keeps the halving loop from
    // running forever.
    if (mp_is_zero(u, n)) {
        for (int i = 0; i < n; ++i)
            r[i] = 0;
        return;
    }
    /* invariants: x1 * a = u and x2 * a = v (mod p) */
    while (!is_one(u, n) && !is_one(v, n)) {
        while (!(u[0] & 1)) {
            shift_right1(u, n);
            half_mod(x1, c);
        }
        while (!(v[0] & 1)) {
            shift_right1(v, n);
            half_mod(x2, c);
        }
        // Both values are odd here, so the difference is even and the next round can halve it
        // again. The larger one is reduced, which keeps both from going negative.
        if (mp_cmp(u, v, n) >= 0) {
            mp_sub(u, u, v, n);
            mp_mod_sub(x1, x1, x2, c);
        } else {
            mp_sub(v, v, u, n);
            mp_mod_sub(x2, x2, x1, c);
        }
    }
    const uint32_t *res = is_one(u, n) ? x1 : x2;
    for (int i = 0; i < n; ++i)
        r[i] = res[i];
}

// Reads 4 * n bytes, lowest first, whatever the byte order or alignment of the machine: 1, 2, 0, 0
// gives the word 0x201.
void mp_from_bytes(uint32_t *r, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = bytes + 4 * i;
        r[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
}

// The inverse of mp_from_bytes; it writes 4 * n bytes, leading zeros included, so the length does
// not depend on the value.
void mp_to_bytes(uint8_t *bytes, const uint32_t *a, int n)
{
    for (int i = 0; i < n; ++i) {
        uint8_t *p = bytes + 4 * i;
        p[0] = static_cast<uint8_t>(a[i]);
        p[1] = static_cast<uint8_t>(a[i] >> 8);
        p[2] = static_cast<uint8_t>(a[i] >> 16);
        p[3] = static_cast<uint8_t>(a[i] >> 24);
    }
}
