/* Base64 with the standard alphabet and "=" padding, without line breaks. */
#ifndef CRYPTO_BASE64_H
#define CRYPTO_BASE64_H

#include "crypto/crypto_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the encoding and a NUL: out needs 4 * ceil(len / 3) + 1 bytes. */
CRYPTO_API void base64_encode(const unsigned char *data, int len, char *out);

/* Decodes up to len characters, stopping at the first "="; characters outside the alphabet
 * are skipped. out needs 3 bytes for every 4 characters. Returns 0, or 1 when the last group
 * is incomplete or malformed (the complete groups before it are written). A text of length 0
 * or starting with "=" gives 0 and writes nothing. */
CRYPTO_API int base64_decode(const char *text, int len, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
