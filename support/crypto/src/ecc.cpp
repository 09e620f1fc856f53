/*
 * Makes key pairs, checks public keys and derives shared secrets on the curve chosen by key size
 * in bytes. Numbers cross the interface as little-endian byte strings of that size and are worked
 * on as word arrays, of which only the curve's first n words are used. The functions return 1 on
 * success and 0 on failure, an unknown size included.
 */
#include "crypto/ecc.h"

#include "ecc_curve.h"
#include "ecc_point.h"
#include "secure_wipe.h"

namespace
{
using Num = uint32_t[ecc_max_words];
} // namespace

int ecc_make_key(int size, ecc_point *public_key, uint8_t *private_key, const uint8_t *random)
{
    const ecc_curve *c = ecc_curve_for_size(size);
    if (!c)
        return 0;
    const int n = c->words;
    Num k, t, x, y;
    mp_from_bytes(k, random, n);
    /* below n with one subtraction: every curve's order exceeds half its word range */
    uint32_t below = mp_sub(t, k, c->n, n);
    const uint32_t mask = below - 1; /* all ones when k was not below n */
    for (int i = 0; i < n; ++i)
        k[i] = (t[i] & mask) | (k[i] & ~mask);
    mp_to_bytes(private_key, k, n);
    int ok = 0;
    // A zero scalar has no usable public point. The private key buffer has then been written with
    // zeros, but the public key is untouched, and the caller can retry with other random bytes.
    if (!mp_is_zero(k, n)) {
        ecc_point_mult(x, y, c->gx, c->gy, k, nullptr, *c);
        mp_to_bytes(public_key->x, x, n);
        mp_to_bytes(public_key->y, y, n);
        ok = 1;
    }
    crypto::secure_wipe(k, sizeof k);
    crypto::secure_wipe(t, sizeof t);
    return ok;
}

int ecc_valid_public_key(int size, const ecc_point *public_key)
{
    const ecc_curve *c = ecc_curve_for_size(size);
    if (!c)
        return 0;
    const int n = c->words;
    Num x, y, lhs, rhs, t;
    mp_from_bytes(x, public_key->x, n);
    mp_from_bytes(y, public_key->y, n);
    if (mp_is_zero(x, n) && mp_is_zero(y, n))
        return 0;
    // The modular routines expect operands below p, so larger coordinates are refused before any
    // arithmetic.
    if (mp_cmp(x, c->p, n) >= 0 || mp_cmp(y, c->p, n) >= 0)
        return 0;
    mp_mod_square(lhs, y, *c);
    /* x^3 - 3x + b = (x^2 - 3) x + b */
    const Num three = {3};
    mp_mod_square(t, x, *c);
    mp_mod_sub(t, t, three, *c);
    mp_mod_mult(rhs, t, x, *c);
    mp_mod_add(rhs, rhs, c->b, *c);
    return mp_cmp(lhs, rhs, n) == 0 ? 1 : 0;
}

// The public key is used as given; ecc_valid_public_key is the separate check for it. The random
// bytes are optional, and the secret is the x coordinate alone.
int ecdh_shared_secret(int size, uint8_t *secret, const ecc_point *public_key,
                       const uint8_t *private_key, const uint8_t *random)
{
    const ecc_curve *c = ecc_curve_for_size(size);
    if (!c)
        return 0;
    const int n = c->words;
    Num px, py, k, r, x, y;
    mp_from_bytes(px, public_key->x, n);
    mp_from_bytes(py, public_key->y, n);
    mp_from_bytes(k, private_key, n);
    if (random)
        mp_from_bytes(r, random, n);
    ecc_point_mult(x, y, px, py, k, random ? r : nullptr, *c);
    int ok = 0;
    // Coordinates (0, 0) stand for the point at infinity, which yields no secret, so the output
    // buffer stays unwritten.
    if (!(mp_is_zero(x, n) && mp_is_zero(y, n))) {
        mp_to_bytes(secret, x, n);
        ok = 1;
    }
    crypto::secure_wipe(k, sizeof k);
    crypto::secure_wipe(x, sizeof x);
    crypto::secure_wipe(r, sizeof r);
    return ok;
}
