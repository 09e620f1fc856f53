/* FNV-1a hashes over raw bytes, continuing from a caller's start value (the offset basis
 * for a fresh hash). */
#ifndef KETL_HASH_H
#define KETL_HASH_H

#include <stdint.h>

#include "ketl/ketl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KETL_FNV32_OFFSET_BASIS 0x811C9DC5u
#define KETL_FNV64_OFFSET_BASIS 0xCBF29CE484222325ull

KETL_API uint32_t KETL_CHARSET_HashFNV32(uint32_t start, const void *bytes, uint32_t length);
KETL_API uint64_t KETL_CHARSET_HashFNV64(uint64_t start, const void *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
