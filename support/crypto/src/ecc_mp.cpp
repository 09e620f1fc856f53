#include "ecc_mp.h"

#include "ecc_curve.h"

int mp_cmp(const uint32_t *a, const uint32_t *b, int n)
{
    /* No early exit: the time does not tell where the values differ. */
    uint32_t gt = 0, lt = 0;
    for (int i = n - 1; i >= 0; --i) {
        uint32_t open = (gt | lt) ^ 1;
        gt |= open & static_cast<uint32_t>(a[i] > b[i]);
        lt |= open & static_cast<uint32_t>(a[i] < b[i]);
    }
    return static_cast<int>(gt) - static_cast<int>(lt);
}

uint32_t mp_add(uint32_t *r, const uint32_t *a, const uint32_t *b, int n)
{
    uint64_t acc = 0;
    for (int i = 0; i < n; ++i) {
        acc += uint64_t{a[i]} + b[i];
        r[i] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
    return static_cast<uint32_t>(acc);
}

uint32_t mp_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, int n)
{
    uint32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t d = uint64_t{a[i]} - b[i] - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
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
    const int n = c.words;
    uint32_t carry = mp_add(r, a, b, n);
    uint32_t t[ecc_max_words];
    uint32_t borrow = mp_sub(t, r, c.p, n);
    /* keep the difference when the sum carried out or was not below p */
    uint32_t mask = 0u - (carry | (borrow ^ 1));
    for (int i = 0; i < n; ++i)
        r[i] = (t[i] & mask) | (r[i] & ~mask);
}

void mp_mod_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c)
{
    const int n = c.words;
    uint32_t mask = 0u - mp_sub(r, a, b, n);
    uint64_t acc = 0;
    for (int i = 0; i < n; ++i) {
        acc += uint64_t{r[i]} + (c.p[i] & mask);
        r[i] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
}

namespace
{

/* t (2n words) = a * b, row by row. */
void mul_words(uint32_t *t, const uint32_t *a, const uint32_t *b, int n)
{
    for (int i = 0; i < 2 * n; ++i)
        t[i] = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t acc = 0;
        for (int j = 0; j < n; ++j) {
            acc += uint64_t{a[i]} * b[j] + t[i + j];
            t[i + j] = static_cast<uint32_t>(acc);
            acc >>= 32;
        }
        t[i + n] = static_cast<uint32_t>(acc);
    }
}

/* The same product for a size known when compiling (P-256), column by column into a 96-bit
 * accumulator, so that every word of t is written once. */
template <int N> void mul_words(uint32_t *t, const uint32_t *a, const uint32_t *b)
{
    uint64_t acc = 0;
    uint32_t top = 0;
    for (int k = 0; k < 2 * N - 1; ++k) {
        const int first = k < N ? 0 : k - N + 1, last = k < N ? k : N - 1;
        for (int i = first; i <= last; ++i) {
            const uint64_t p = uint64_t{a[i]} * b[k - i];
            acc += p;
            top += acc < p;
        }
        t[k] = static_cast<uint32_t>(acc);
        acc = (acc >> 32) | (uint64_t{top} << 32);
        top = 0;
    }
    t[2 * N - 1] = static_cast<uint32_t>(acc);
}

/* t = a * a: each cross product once, doubled, then the squares added. */
template <int N> void square_words(uint32_t *t, const uint32_t *a)
{
    uint64_t acc = 0;
    uint32_t top = 0;
    for (int k = 0; k < 2 * N - 1; ++k) {
        const int first = k < N ? 0 : k - N + 1;
        uint64_t cross = 0;
        uint32_t crossTop = 0;
        for (int i = first; i < k - i; ++i) {
            const uint64_t p = uint64_t{a[i]} * a[k - i];
            cross += p;
            crossTop += cross < p;
        }
        /* twice the cross products, a 97-bit value */
        crossTop = (crossTop << 1) | static_cast<uint32_t>(cross >> 63);
        cross <<= 1;
        acc += cross;
        top += crossTop + (acc < cross);
        if ((k & 1) == 0) {
            const uint64_t p = uint64_t{a[k / 2]} * a[k / 2];
            acc += p;
            top += acc < p;
        }
        t[k] = static_cast<uint32_t>(acc);
        acc = (acc >> 32) | (uint64_t{top} << 32);
        top = 0;
    }
    t[2 * N - 1] = static_cast<uint32_t>(acc);
}

} // namespace

void mp_mod_mult(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c)
{
    uint32_t t[2 * ecc_max_words];
    if (c.words == 8)
        mul_words<8>(t, a, b);
    else
        mul_words(t, a, b, c.words);
    c.reduce(r, t, c);
}

void mp_mod_square(uint32_t *r, const uint32_t *a, const ecc_curve &c)
{
    if (c.words != 8) {
        mp_mod_mult(r, a, a, c);
        return;
    }
    uint32_t t[2 * ecc_max_words];
    square_words<8>(t, a);
    c.reduce(r, t, c);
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

void mp_mod_inv(uint32_t *r, const uint32_t *a, const ecc_curve &c)
{
    const int n = c.words;
    uint32_t u[ecc_max_words], v[ecc_max_words], x1[ecc_max_words] = {1}, x2[ecc_max_words] = {};
    for (int i = 0; i < n; ++i) {
        u[i] = a[i];
        v[i] = c.p[i];
    }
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

void mp_from_bytes(uint32_t *r, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = bytes + 4 * i;
        r[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
}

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
