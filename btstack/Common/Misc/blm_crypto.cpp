/*
 * Encrypts and decrypts one block of two words with the shared key, which must be the same for
 * both directions. The input is read into locals first, so out may be the same array as in.
 */
#include "blm_crypto.h"

uint32_t BLMCryptoKey[4];

namespace
{
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kCycles = 32;

uint32_t mix(uint32_t v, uint32_t sum, uint32_t keyWord)
{
    return (sum ^ v) + ((v << 4) ^ (v >> 5)) + keyWord;
}
} // namespace

void BLM_Crypto_setkey(uint32_t word)
{
    for (uint32_t &k : BLMCryptoKey)
        k = word;
}

void BLM_Crypto_encrypt(uint32_t out[2], const uint32_t in[2])
{
    uint32_t y = in[0], z = in[1], sum = 0;
    for (uint32_t n = 0; n < kCycles; n++) {
        y += mix(z, sum, BLMCryptoKey[sum & 3]);
        sum += kDelta;
        z += mix(y, sum, BLMCryptoKey[(sum >> 11) & 3]);
    }
    out[0] = y;
    out[1] = z;
}

void BLM_Crypto_decrypt(uint32_t out[2], const uint32_t in[2])
{
    // Starts from the sum that encryption ends with, modulo 2^32, and undoes each cycle's steps
    // backwards.
    uint32_t y = in[0], z = in[1], sum = kDelta * kCycles;
    for (uint32_t n = 0; n < kCycles; n++) {
        z -= mix(y, sum, BLMCryptoKey[(sum >> 11) & 3]);
        sum -= kDelta;
        y -= mix(z, sum, BLMCryptoKey[sum & 3]);
    }
    out[0] = y;
    out[1] = z;
}
