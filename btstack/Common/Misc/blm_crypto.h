/* A 64-bit block cipher of the TEA family under a four-word key (zero until set). */
#pragma once

#include <stdint.h>

extern "C" {
extern uint32_t BLMCryptoKey[4];
/* Sets all four key words to word. */
void BLM_Crypto_setkey(uint32_t word);
void BLM_Crypto_encrypt(uint32_t out[2], const uint32_t in[2]);
void BLM_Crypto_decrypt(uint32_t out[2], const uint32_t in[2]);
}
