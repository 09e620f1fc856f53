/* Multi-precision arithmetic on little-endian arrays of 32-bit words (word 0 least
 * significant), modulo a curve's prime. Comparisons and modular corrections do not branch on
 * the values. */
#ifndef CRYPTO_ECC_MP_H
#define CRYPTO_ECC_MP_H

#include <stdint.h>

constexpr int ecc_max_words = 12;

struct ecc_curve;

/* 1, 0 or -1 for a > b, a == b, a < b. */
int mp_cmp(const uint32_t *a, const uint32_t *b, int n);
/* r = a + b (r = a - b); returns the carry (borrow). r may alias a or b. */
uint32_t mp_add(uint32_t *r, const uint32_t *a, const uint32_t *b, int n);
uint32_t mp_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, int n);
bool mp_is_zero(const uint32_t *a, int n);

/* Modular operations on values below the curve's prime. */
void mp_mod_add(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c);
void mp_mod_sub(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c);
void mp_mod_mult(uint32_t *r, const uint32_t *a, const uint32_t *b, const ecc_curve &c);
void mp_mod_square(uint32_t *r, const uint32_t *a, const ecc_curve &c);
/* r = a^-1 mod p for a nonzero a below p (binary extended Euclid). */
void mp_mod_inv(uint32_t *r, const uint32_t *a, const ecc_curve &c);

/* Words from and to `size` little-endian bytes. */
void mp_from_bytes(uint32_t *r, const uint8_t *bytes, int n);
void mp_to_bytes(uint8_t *bytes, const uint32_t *a, int n);

#endif
