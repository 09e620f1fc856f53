/* Symmetric cipher objects: AES with CBC chaining, a TEA-family block cipher and a
 * repeating-key XOR stream. One static descriptor per algorithm and process; callers set the
 * key through the descriptor's slots and pass the descriptor itself first to every slot. */
#ifndef CRYPTO_CIPHER_H
#define CRYPTO_CIPHER_H

#include <stdint.h>

#include "crypto/crypto_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crypto_cipher crypto_cipher;

typedef int (*crypto_cipher_setkey_fn)(crypto_cipher *c, const uint8_t *key, int len);
typedef int (*crypto_cipher_set_iv_fn)(crypto_cipher *c, const uint8_t *iv);
typedef int (*crypto_cipher_crypt_fn)(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);

struct crypto_aes_state {
    uint32_t enc_keys[64];
    uint32_t dec_keys[64];
    uint8_t iv[16];
    int rounds;
};

struct crypto_tea_state {
    uint32_t key[4];
};

struct crypto_xcs_state {
    const uint8_t *key; /* the library's own copy of the key */
    int len;
    int pos;
};

struct crypto_cipher {
    char name[4];
    uint32_t reserved[3];
    crypto_cipher_setkey_fn setkey;
    crypto_cipher_set_iv_fn set_iv;
    crypto_cipher_crypt_fn encrypt;
    crypto_cipher_crypt_fn decrypt;
    void (*release)(crypto_cipher *c); /* reserved: always null, the descriptors are static */
    union {
        struct crypto_aes_state aes;
        struct crypto_tea_state tea;
        struct crypto_xcs_state xcs;
    } state;
};

/* The algorithm's process-wide descriptor; never fails, never allocates. */
CRYPTO_API crypto_cipher *cipher_aes_new(void);
CRYPTO_API crypto_cipher *cipher_tea_new(void);
CRYPTO_API crypto_cipher *cipher_dummy_new(void);

/* AES: key of 16, 24 or 32 bytes (0, else -1 with the key state unchanged); 16-byte chaining
 * value (0). CBC over whole 16-byte blocks only: a remainder is left untouched in the output.
 * Returns the number of bytes processed (a length of 0 or less is returned as it is). The
 * chaining value carries over, so consecutive calls continue one stream. */
CRYPTO_API int cipher_aes_setkey(crypto_cipher *c, const uint8_t *key, int len);
CRYPTO_API int cipher_aes_set_iv(crypto_cipher *c, const uint8_t *iv);
CRYPTO_API int cipher_aes_encrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);
CRYPTO_API int cipher_aes_decrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);

/* AES for one caller's key, in the caller's record instead of the process-wide descriptor (so
 * without a lock): the encryption schedule only, single blocks, no chaining. Key of 16, 24 or
 * 32 bytes (0, else -1); in and out may alias. aes_key_wipe clears the record's key material. */
typedef struct crypto_aes_key {
    crypto_cipher schedule;
} crypto_aes_key;
CRYPTO_API int aes_key_set(crypto_aes_key *k, const uint8_t *key, int len);
CRYPTO_API void aes_key_encrypt_block(const crypto_aes_key *k, const uint8_t in[16],
                                      uint8_t out[16]);
CRYPTO_API void aes_key_wipe(crypto_aes_key *k);

/* TEA family: 16-byte key at a 4-byte aligned address (0, else -1). Encryption pads a last
 * short block with zeros and writes ceil(len / 8) * 8 bytes, which it returns; decryption
 * handles whole 8-byte blocks and returns their byte count. No chaining. */
CRYPTO_API int cipher_tea_setkey(crypto_cipher *c, const uint8_t *key, int len);
CRYPTO_API int cipher_tea_set_iv(crypto_cipher *c, const uint8_t *iv);
CRYPTO_API int cipher_tea_encrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);
CRYPTO_API int cipher_tea_decrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);

/* XOR stream: a length of 0 takes the key as NUL-terminated text; an empty key gives -1.
 * The key is copied; setting it restarts the stream. Encryption and decryption are the same
 * operation, continuing the stream across calls; returns the length. */
CRYPTO_API int cipher_dummy_setkey(crypto_cipher *c, const uint8_t *key, int len);
CRYPTO_API int cipher_dummy_set_iv(crypto_cipher *c, const uint8_t *iv);
CRYPTO_API int cipher_dummy_crypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len);

/* Runs the six AES known-answer checks, printing one line each on standard output. 0 when
 * all pass, 1 at the first failure. */
CRYPTO_API int aes_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
