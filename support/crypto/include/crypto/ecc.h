/* Elliptic-curve key pairs, public-key checks and ECDH on four prime curves chosen by the key
 * size in bytes: 16 secp128r1, 24 P-192, 32 P-256, 48 P-384. Every other size is refused.
 *
 * Numbers (private keys, coordinates, secrets) are `size` bytes, little-endian: byte 0 is the
 * least significant (the reverse of the SEC 1 encoding). The point (0, 0) is the point at
 * infinity. All functions return 1 for success and 0 for failure, keep no state and may be
 * called from any thread. */
#ifndef CRYPTO_ECC_H
#define CRYPTO_ECC_H

#include <stdint.h>

#include "crypto/crypto_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A public key: x and y each in the first `size` bytes of its 48-byte field. */
typedef struct ecc_point {
    uint8_t x[48];
    uint8_t y[48];
} ecc_point;

/* The private key is the random value, less the curve order when not below it; a zero key
 * gives 0 (the private key then holds the zeros and the public key is not written). */
CRYPTO_API int ecc_make_key(int size, ecc_point *public_key, uint8_t *private_key,
                            const uint8_t *random);

/* 1 when the point lies on the size's curve with both coordinates below the prime. */
CRYPTO_API int ecc_valid_public_key(int size, const ecc_point *public_key);

/* The x coordinate of private_key times the peer's point. The peer's point is not checked
 * here: check it first with ecc_valid_public_key. random, when given, only blinds the
 * intermediate values. 0 for an unsupported size or a product at infinity. */
CRYPTO_API int ecdh_shared_secret(int size, uint8_t *secret, const ecc_point *public_key,
                                  const uint8_t *private_key, const uint8_t *random);

#ifdef __cplusplus
}
#endif

#endif
