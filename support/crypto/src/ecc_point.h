/* Point arithmetic in Jacobian coordinates whose two points share their Z (co-Z), and the
 * scalar multiplication built on it. Coordinates are word arrays below the curve's prime. */
#ifndef CRYPTO_ECC_POINT_H
#define CRYPTO_ECC_POINT_H

#include <stdint.h>

#include "ecc_curve.h"

/* X *= Z^2, Y *= Z^3. */
void ecc_apply_z(uint32_t *x, uint32_t *y, const uint32_t *z, const ecc_curve &c);

/* (x2, y2) = P + Q and (x1, y1) = P brought to the sum's Z, for P = (x1, y1) and
 * Q = (x2, y2) sharing one Z. zf receives x2 - x1, the factor the shared Z is multiplied by. */
void ecc_coz_add(uint32_t *x1, uint32_t *y1, uint32_t *x2, uint32_t *y2, uint32_t *zf,
                 const ecc_curve &c);

/* (x2, y2) = P + Q and (x1, y1) = P - Q, sharing the new Z; zf as for ecc_coz_add. */
void ecc_coz_addc(uint32_t *x1, uint32_t *y1, uint32_t *x2, uint32_t *y2, uint32_t *zf,
                  const ecc_curve &c);

/* (rx, ry) = scalar * (px, py) in affine coordinates, (0, 0) for the point at infinity.
 * The point must be on the curve; the scalar may be up to 2^(32 * words) - 1. random, when
 * not null, is the ladder's initial Z and only blinds intermediate values. */
void ecc_point_mult(uint32_t *rx, uint32_t *ry, const uint32_t *px, const uint32_t *py,
                    const uint32_t *scalar, const uint32_t *random, const ecc_curve &c);

#endif
