/* The four curves (all with a = -3) and the fast reduction of each prime. */
#ifndef CRYPTO_ECC_CURVE_H
#define CRYPTO_ECC_CURVE_H

#include <stdint.h>

#include "ecc_mp.h"

struct ecc_curve {
    int words;
    uint32_t p[ecc_max_words];
    uint32_t b[ecc_max_words];
    uint32_t gx[ecc_max_words];
    uint32_t gy[ecc_max_words];
    uint32_t n[ecc_max_words]; /* order of G */
    /* r (words) = t (2 * words) mod p; t is clobbered */
    void (*reduce)(uint32_t *r, uint32_t *t, const ecc_curve &c);
};

/* The curve of a key size in bytes, or nullptr. */
const ecc_curve *ecc_curve_for_size(int size);

void ecc_reduce_p128(uint32_t *r, uint32_t *t, const ecc_curve &c);
void ecc_reduce_p192(uint32_t *r, uint32_t *t, const ecc_curve &c);
void ecc_reduce_p256(uint32_t *r, uint32_t *t, const ecc_curve &c);
void ecc_reduce_p384(uint32_t *r, uint32_t *t, const ecc_curve &c);

#endif
