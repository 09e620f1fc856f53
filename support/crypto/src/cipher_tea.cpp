/*
 * Encrypts and decrypts 8-byte blocks with a 128-bit key in 32 rounds behind the generic cipher
 * descriptor. Blocks are handled independently, so the IV call succeeds without storing anything.
 * Encryption fills up a short last block with zeros, and decryption leaves that filler in its
 * output, so the caller has to keep the true length.
 */
#include "crypto/cipher.h"

#include <cstdint>
#include <cstring>

#include "fatal_assert.h"

namespace
{
crypto_cipher tea_descriptor = {
    .name = "TEA",
    .reserved = {0, 0, 0},
    .setkey = cipher_tea_setkey,
    .set_iv = cipher_tea_set_iv,
    .encrypt = cipher_tea_encrypt,
    .decrypt = cipher_tea_decrypt,
    .release = nullptr,
    .state = {},
};

constexpr uint32_t delta = 0x9E3779B9u;
// The product is taken modulo 2^32; it is the value sum has after the last encryption round, where
// decryption starts.
constexpr uint32_t final_sum = 0xC6EF3720u; /* 32 * delta */

inline uint32_t load_le(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_le(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

/* The library's own mix: the shifted mix, the value XOR the sum and the key word are added,
 * so it does not interoperate with XTEA although it shares its schedule. */
inline uint32_t mix(uint32_t v, uint32_t sum, uint32_t key_word)
{
    return ((v << 4) ^ (v >> 5)) + (v ^ sum) + key_word;
}

// Both halves are loaded before anything is stored, so out may equal in.
void encrypt_block(const uint32_t k[4], uint8_t *out, const uint8_t *in)
{
    uint32_t l = load_le(in), r = load_le(in + 4), sum = 0;
    for (int i = 0; i < 32; ++i) {
        // The two key words of a round come from different bits of sum, before and after its step:
        // the first round uses word 0 for sum = 0, then word 3 for sum = delta.
        l += mix(r, sum, k[sum & 3]);
        sum += delta;
        r += mix(l, sum, k[(sum >> 11) & 3]);
    }
    store_le(out, l);
    store_le(out + 4, r);
}

void decrypt_block(const uint32_t k[4], uint8_t *out, const uint8_t *in)
{
    uint32_t l = load_le(in), r = load_le(in + 4), sum = final_sum;
    for (int i = 0; i < 32; ++i) {
        // The rounds run backwards: r is restored first, with the sum its update used, then sum
        // steps back before l is restored.
        r -= mix(l, sum, k[(sum >> 11) & 3]);
        sum -= delta;
        l -= mix(r, sum, k[sum & 3]);
    }
    store_le(out, l);
    store_le(out + 4, r);
}
} // namespace

crypto_cipher *cipher_tea_new(void)
{
    return &tea_descriptor;
}

int cipher_tea_setkey(crypto_cipher *c, const uint8_t *key, int len)
{
    if (len != 16)
        return -1;
    // The key address must be a multiple of four, although load_le itself reads single bytes.
    CRYPTO_ASSERT((reinterpret_cast<uintptr_t>(key) & 3) == 0, "(((unsigned int)(key)&3)==0)");
    for (int i = 0; i < 4; ++i)
        c->state.tea.key[i] = load_le(key + 4 * i);
    return 0;
}

int cipher_tea_set_iv(crypto_cipher *, const uint8_t *)
{
    return 0;
}

int cipher_tea_encrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len)
{
    if (len <= 0)
        return 0;
    int done = 0;
    for (; len - done >= 8; done += 8)
        encrypt_block(c->state.tea.key, out + done, in + done);
    // The output is longer than the input here: 13 bytes become 16, so out needs room up to the
    // next multiple of 8.
    if (done < len) {
        uint8_t last[8] = {};
        std::memcpy(last, in + done, static_cast<size_t>(len - done));
        encrypt_block(c->state.tea.key, out + done, last);
        done += 8;
    }
    return done;
}

int cipher_tea_decrypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len)
{
    int done = 0;
    // Bytes after the last whole block are ignored: a length of 13 decrypts 8 bytes and returns 8.
    for (; len - done >= 8; done += 8)
        decrypt_block(c->state.tea.key, out + done, in + done);
    return done;
}
