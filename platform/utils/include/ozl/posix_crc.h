/* The POSIX cksum checksum of a byte string, in one call or fed piecewise. */
#ifndef OZL_POSIX_CRC_H
#define OZL_POSIX_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The cksum value of length bytes (0xFFFFFFFF for none). */
uint32_t sup_posix_crc(const void *data, size_t length);

/* Incremental form: the caller owns the running CRC and the byte count. */
void sup_posix_crc_start(uint32_t *crc, uint32_t *count);
/* Feeds length bytes (none when length is 0 or negative); returns the count before the call. */
uint32_t sup_posix_crc_cont(uint32_t *crc, uint32_t *count, const void *data, int32_t length);
/* Feeds one byte; returns the count before the call. */
uint32_t sup_posix_crc_cont1(uint32_t *crc, uint32_t *count, uint8_t byte);
/* Feeds the count and complements: stores the checksum in *crc and returns it. */
uint32_t sup_posix_crc_end(uint32_t *crc, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
