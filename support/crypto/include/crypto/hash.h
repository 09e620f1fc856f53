/* Hash objects (MD5), SHA-256 over a list of buffers and HMAC-SHA-256. */
#ifndef CRYPTO_HASH_H
#define CRYPTO_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/crypto_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crypto_hash crypto_hash;

struct crypto_md5_context {
    uint32_t bits[2]; /* message length in bits: low word, high word */
    uint32_t state[4];
    uint8_t block[64];
};

/* Each slot is called through the object, with the object itself first. */
struct crypto_hash {
    void (*update)(crypto_hash *hash, const void *data, int len);
    int (*final)(crypto_hash *hash, uint8_t *out, int out_size);
    void (*destroy)(crypto_hash *hash);
    struct crypto_md5_context ctx;
    uint32_t digest_size;
};

/* A new MD5 object; running out of memory ends the process. */
CRYPTO_API crypto_hash *crypto_hash_md5_new(void);
/* Adds len bytes; a length of 0 or less does nothing. */
CRYPTO_API void crypto_hash_md5_update(crypto_hash *hash, const void *data, int len);
/* Writes the 16-byte digest and returns 16, or returns 0 when out_size is below 16. The
 * object is not reset: destroy it after its final. */
CRYPTO_API int crypto_hash_md5_final(crypto_hash *hash, uint8_t *out, int out_size);
CRYPTO_API void md5_destroy(crypto_hash *hash);

/* SHA-256 of the concatenation of num_elem buffers into 32 bytes at mac. */
CRYPTO_API void sha256_vector(size_t num_elem, const uint8_t *addr[], const size_t *len,
                              uint8_t *mac);
/* HMAC-SHA-256 of the concatenation of at most 5 buffers; with more, mac is left as it is. */
CRYPTO_API void hmac_sha256_vector(const uint8_t *key, size_t key_len, size_t num_elem,
                                   const uint8_t *addr[], const size_t *len, uint8_t *mac);
CRYPTO_API void hmac_sha256(const uint8_t *key, size_t key_len, const uint8_t *data,
                            size_t data_len, uint8_t *mac);

#ifdef __cplusplus
}
#endif

#endif
