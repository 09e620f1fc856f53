/* PIN masking for stored paired-device records, and the length of a phone's dial string. */
#pragma once

#include <stdint.h>

/* The character at index of a text the caller owns. */
typedef uint16_t (*BLM_MEACX_GET_CHAR)(void *context, uint16_t index);

extern "C" {
/* 96-bit set over codes 32 to 127: code c is bit (c - 32) % 16 of word (c - 32) / 16. */
extern const uint16_t cBLMMeAcxGSMPhoneNumberChars[6];

/* destination[i] = pin[i] ^ low byte of mask[i] for n bytes, then a zero byte. A masked byte
 * may be zero: read the result by its length. */
void BLM_MEACX_Misc_EncryptPIN(uint8_t *destination, const uint8_t *pin, int32_t n,
                               const uint16_t *mask);
void BLM_MEACX_Misc_DecryptPIN(uint8_t *destination, const uint8_t *masked, int32_t n,
                               const uint16_t *mask);

/* Characters of a dial string from start: an optional ">", dial characters, then an optional
 * "I" and an optional "G" modifier. */
uint16_t BLM_MEACX_GetGSMPhoneNumberLengthEx(void *context, uint16_t start,
                                             BLM_MEACX_GET_CHAR getCharacter);
}
