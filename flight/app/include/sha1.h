/* SHA-1 digest, used to sign exception reports. */
#ifndef SHA1_H
#define SHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_DIGEST_SIZE 20
#define SHA1_HEX_SIZE 41

typedef struct sha1_context {
    uint32_t count; /* bytes so far, modulo 2^32 */
    uint32_t state[5];
    uint8_t buffer[64]; /* after SHA1_Final: the digest in its first 20 bytes */
} sha1_context;

void SHA1_Init(sha1_context *ctx);
void SHA1_Update(sha1_context *ctx, const void *data, size_t length);
/* The address of the 20-byte digest inside ctx. */
uint8_t *SHA1_Final(sha1_context *ctx);
/* 40 lowercase hexadecimal digits and a NUL into a 41-byte buffer; 0. */
int SHA1_To_Hex(const uint8_t *digest, char *hex);

#ifdef __cplusplus
}
#endif

#endif
