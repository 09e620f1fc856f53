/*
 * Provides AES in cipher block chaining mode behind the generic cipher descriptor, and a separate
 * single-block interface that holds only an encryption schedule. A caller obtains the descriptor,
 * sets the key and the IV, then encrypts or decrypts. The IV in the state is overwritten with the
 * last ciphertext block after each step, so a message may be split over several calls at multiples
 * of 16 bytes.
 */
#include "crypto/cipher.h"

#include <cstddef>
#include <cstring>

#include "aes_block.h"
#include "secure_wipe.h"

#if UINTPTR_MAX == 0xffffffff
/* The descriptor's layout is shared with the callers' compiled code. */
static_assert(offsetof(crypto_cipher, setkey) == 16);
static_assert(offsetof(crypto_cipher, release) == 32);
static_assert(offsetof(crypto_cipher, state) == 36);
static_assert(sizeof(crypto_aes_state) == 532);
#endif

namespace
{
crypto_cipher aes_descriptor = {
    .name = "AES",
    .reserved = {0, 0, 0},
    .setkey = cipher_aes_setkey,
    .set_iv = cipher_aes_set_iv,
    .encrypt = cipher_aes_encrypt,
    .decrypt = cipher_aes_decrypt,
    .release = nullptr,
    .state = {},
};
} // namespace

// Every call returns the same static object, so all users share one key and one IV, and the
// pointer must not be freed.
crypto_cipher *cipher_aes_new(void)
{
    return &aes_descriptor;
}

// Both schedules are built at once, so one key call serves either direction. It does not touch the
// IV.
int cipher_aes_setkey(crypto_cipher *c, const uint8_t *key, int len)
{
    if (len != 16 && len != 24 && len != 32)
        return -1;
    const unsigned int bits = static_cast<unsigned int>(len) * 8;
    if (aes_setkey_enc(c, key, bits) != 0 || aes_setkey_dec(c, key, bits) != 0)
        return -1;
    return 0;
}

int aes_key_set(crypto_aes_key *k, const uint8_t *key, int len)
{
    if (len != 16 && len != 24 && len != 32)
        return -1;
    return aes_setkey_enc(&k->schedule, key, static_cast<unsigned int>(len) * 8) == 0 ? 0 : -1;
}

void aes_key_encrypt_block(const crypto_aes_key *k, const uint8_t in[16], uint8_t out[16])
{
    AES_encrypt(&k->schedule, in, out);
}

void aes_key_wipe(crypto_aes_key *k)
{
    /* Only the encryption schedule ever holds key material here. */
    crypto::secure_wipe(k->schedule.state.aes.enc_keys, sizeof k->schedule.state.aes.enc_keys);
}

// Must be called again before a new message or a change of direction, because processing moves the
// stored IV on.
int cipher_aes_set_iv(crypto_cipher *c, const uint8_t *iv)
{
    std::memcpy(c->state.aes.iv, iv, sizeof c->state.aes.iv);
    return 0;
}

/* Only whole blocks are processed: a trailing partial block would need bytes beyond the
 * caller's buffers. */
int cipher_aes_encrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len)
{
    // A zero or negative length is handed back as it came, with the IV unchanged.
    if (len <= 0)
        return len;
    uint8_t *iv = c->state.aes.iv;
    const int blocks = len / 16;
    for (int b = 0; b < blocks; ++b, in += 16, out += 16) {
        // The XOR goes into a local block, so in stays unmodified and may be the same buffer as
        // out.
        uint8_t block[16];
        for (int i = 0; i < 16; ++i)
            block[i] = static_cast<uint8_t>(in[i] ^ iv[i]);
        AES_encrypt(c, block, out);
        std::memcpy(iv, out, 16);
    }
    // The count covers whole blocks only: for a length of 37 it is 32, and the last 5 bytes are
    // left to the caller.
    return blocks * 16;
}

int cipher_aes_decrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len)
{
    if (len <= 0)
        return len;
    uint8_t *iv = c->state.aes.iv;
    const int blocks = len / 16;
    for (int b = 0; b < blocks; ++b, in += 16, out += 16) {
        uint8_t kept[16]; /* input and output may be the same buffer */
        std::memcpy(kept, in, 16);
        AES_decrypt(c, in, out);
        for (int i = 0; i < 16; ++i)
            out[i] ^= iv[i];
        std::memcpy(iv, kept, 16);
    }
    return blocks * 16;
}
