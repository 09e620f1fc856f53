#include "ecc_point.h"

#include "secure_wipe.h"

namespace
{

using Num = uint32_t[ecc_max_words];

void copy(uint32_t *r, const uint32_t *a, int n)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i];
}

/* Swaps a and b when swap is 1, with the same memory accesses either way. */
void cswap(uint32_t *a, uint32_t *b, uint32_t swap, int n)
{
    const uint32_t mask = 0u - swap;
    for (int i = 0; i < n; ++i) {
        uint32_t d = (a[i] ^ b[i]) & mask;
        a[i] ^= d;
        b[i] ^= d;
    }
}

/* The shared part of both co-Z additions: b = x1 * (x2 - x1)^2, cc = x2 * (x2 - x1)^2,
 * e = y1 * (cc - b). */
void coz_common(const uint32_t *x1, const uint32_t *y1, const uint32_t *x2, uint32_t *b,
                uint32_t *cc, uint32_t *e, uint32_t *zf, const ecc_curve &c)
{
    Num a, t;
    mp_mod_sub(zf, x2, x1, c);
    mp_mod_square(a, zf, c);
    mp_mod_mult(b, x1, a, c);
    mp_mod_mult(cc, x2, a, c);
    mp_mod_sub(t, cc, b, c);
    mp_mod_mult(e, y1, t, c);
}

/* The sum's coordinates from the shared part and dy = y2 - y1: x3 = dy^2 - b - cc,
 * y3 = dy (b - x3) - e. */
void coz_finish(uint32_t *x3, uint32_t *y3, const uint32_t *dy, const uint32_t *b,
                const uint32_t *cc, const uint32_t *e, const ecc_curve &c)
{
    Num d;
    mp_mod_square(d, dy, c);
    mp_mod_sub(x3, d, b, c);
    mp_mod_sub(x3, x3, cc, c);
    mp_mod_sub(d, b, x3, c);
    mp_mod_mult(y3, dy, d, c);
    mp_mod_sub(y3, y3, e, c);
}

/* Doubling of P = (x1, y1, z): (x2, y2) = 2P and (x1, y1) = P, both at the new Z = 2 * y1 * z,
 * written to z. With a = -3, M = 3 (X - Z^2)(X + Z^2). */
void coz_initial_double(uint32_t *x1, uint32_t *y1, uint32_t *x2, uint32_t *y2, uint32_t *z,
                        const ecc_curve &c)
{
    Num zz, t, u, m, yy, s, y4;
    mp_mod_square(zz, z, c);
    mp_mod_sub(t, x1, zz, c);
    mp_mod_add(u, x1, zz, c);
    mp_mod_mult(m, t, u, c);
    mp_mod_add(t, m, m, c);
    mp_mod_add(m, t, m, c);

    mp_mod_square(yy, y1, c);
    mp_mod_mult(s, x1, yy, c);
    mp_mod_add(s, s, s, c);
    mp_mod_add(s, s, s, c); /* S = 4 X Y^2 */
    mp_mod_square(y4, yy, c);
    mp_mod_add(y4, y4, y4, c);
    mp_mod_add(y4, y4, y4, c);
    mp_mod_add(y4, y4, y4, c); /* 8 Y^4 */

    mp_mod_mult(t, y1, z, c);
    mp_mod_add(z, t, t, c);

    mp_mod_square(x2, m, c);
    mp_mod_sub(x2, x2, s, c);
    mp_mod_sub(x2, x2, s, c);
    mp_mod_sub(t, s, x2, c);
    mp_mod_mult(y2, m, t, c);
    mp_mod_sub(y2, y2, y4, c);

    copy(x1, s, c.words);
    copy(y1, y4, c.words);
}

} // namespace

void ecc_apply_z(uint32_t *x, uint32_t *y, const uint32_t *z, const ecc_curve &c)
{
    Num t;
    mp_mod_square(t, z, c);
    mp_mod_mult(x, x, t, c);
    mp_mod_mult(t, t, z, c);
    mp_mod_mult(y, y, t, c);
}

void ecc_coz_add(uint32_t *x1, uint32_t *y1, uint32_t *x2, uint32_t *y2, uint32_t *zf,
                 const ecc_curve &c)
{
    Num b, cc, e, t;
    coz_common(x1, y1, x2, b, cc, e, zf, c);
    mp_mod_sub(t, y2, y1, c);
    coz_finish(x2, y2, t, b, cc, e, c);
    copy(x1, b, c.words);
    copy(y1, e, c.words);
}

void ecc_coz_addc(uint32_t *x1, uint32_t *y1, uint32_t *x2, uint32_t *y2, uint32_t *zf,
                  const ecc_curve &c)
{
    Num b, cc, e, t, sx, sy;
    const Num zero = {};
    coz_common(x1, y1, x2, b, cc, e, zf, c);
    /* P - Q is P + (x2, -y2): the same formula with -(y1 + y2) in place of y2 - y1 */
    mp_mod_sub(t, zero, y1, c);
    mp_mod_sub(t, t, y2, c);
    coz_finish(sx, sy, t, b, cc, e, c);
    mp_mod_sub(t, y2, y1, c);
    coz_finish(x2, y2, t, b, cc, e, c);
    copy(x1, sx, c.words);
    copy(y1, sy, c.words);
}

void ecc_point_mult(uint32_t *rx, uint32_t *ry, const uint32_t *px, const uint32_t *py,
                    const uint32_t *scalar, const uint32_t *random, const ecc_curve &c)
{
    const int n = c.words;
    Num k = {}, t = {}, x[2], y[2], z = {1}, zf;

    /* kP = (k mod n)P for a point of order n; every key below 2^(32 words) is below 2n. */
    copy(k, scalar, n);
    uint32_t keep = mp_sub(t, k, c.n, n);
    cswap(k, t, keep ^ 1, n);

    /* The co-Z ladder meets a sum at infinity for k = n - 1 only (in its last step), so that
     * key is answered as -P; k = 0 is the point at infinity. */
    Num n_minus_1;
    const Num one = {1};
    mp_sub(n_minus_1, c.n, one, n);
    const bool at_infinity = mp_is_zero(k, n);
    if (at_infinity || mp_cmp(k, n_minus_1, n) == 0) {
        const Num zero = {};
        if (at_infinity) {
            copy(rx, zero, n);
            copy(ry, zero, n);
        } else {
            copy(rx, px, n);
            mp_mod_sub(ry, zero, py, c);
        }
        crypto::secure_wipe(k, sizeof k);
        crypto::secure_wipe(t, sizeof t);
        return;
    }

    if (random) {
        copy(z, random, n);
        if (mp_sub(t, z, c.p, n) == 0)
            copy(z, t, n);
        if (mp_is_zero(z, n))
            z[0] = 1;
    }
    copy(x[0], px, n);
    copy(y[0], py, n);
    ecc_apply_z(x[0], y[0], z, c);
    coz_initial_double(x[0], y[0], x[1], y[1], z, c);

    int top = 32 * n - 1;
    while (!((k[top / 32] >> (top % 32)) & 1))
        --top;
    /* Ladder state (x[0], y[0]) = mP, (x[1], y[1]) = (m + 1)P; between the swaps slot 0 holds
     * the point the bit selects. */
    for (int i = top - 1; i >= 0; --i) {
        const uint32_t bit = (k[i / 32] >> (i % 32)) & 1;
        cswap(x[0], x[1], bit, n);
        cswap(y[0], y[1], bit, n);
        ecc_coz_addc(x[0], y[0], x[1], y[1], zf, c);
        mp_mod_mult(z, z, zf, c);
        ecc_coz_add(x[1], y[1], x[0], y[0], zf, c);
        mp_mod_mult(z, z, zf, c);
        cswap(x[0], x[1], bit, n);
        cswap(y[0], y[1], bit, n);
    }

    mp_mod_inv(t, z, c);
    ecc_apply_z(x[0], y[0], t, c);
    copy(rx, x[0], n);
    copy(ry, y[0], n);
    /* the working values reveal the key and the product */
    crypto::secure_wipe(k, sizeof k);
    crypto::secure_wipe(x, sizeof x);
    crypto::secure_wipe(y, sizeof y);
}
