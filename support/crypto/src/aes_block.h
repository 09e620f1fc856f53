/* AES block function and key schedules over a cipher descriptor's AES key state. */
#ifndef CRYPTO_AES_BLOCK_H
#define CRYPTO_AES_BLOCK_H

#include <stdint.h>

#include "crypto/cipher.h"

/* 0, -1 for a null argument, -2 for a key size other than 128, 192 or 256 bits. */
int aes_setkey_enc(crypto_cipher *ctx, const uint8_t *key, unsigned int keybits);
/* Derives the decryption schedule from the key; same results as aes_setkey_enc. */
int aes_setkey_dec(crypto_cipher *ctx, const uint8_t *key, unsigned int keybits);

/* One block with the encryption or decryption round keys; in and out may alias. */
void AES_encrypt(const crypto_cipher *ctx, const uint8_t in[16], uint8_t out[16]);
void AES_decrypt(const crypto_cipher *ctx, const uint8_t in[16], uint8_t out[16]);

#endif
