/* Ten process-wide read-only file slots that know each open file's size and position. One
 * user at a time. */
#ifndef KETL_IO_H
#define KETL_IO_H

#include <stdint.h>
#include <sys/stat.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KETL_IO_SLOTS 10

enum { KETL_IO_SEEK_SET = 0, KETL_IO_SEEK_CUR = 1, KETL_IO_SEEK_END = 2 };

/* Frees every slot; 0. */
KETL_API int32_t KETL_IO_Init(void);
/* The slot of the opened file, or -1 (NULL, no free slot, cannot be opened). */
KETL_API int32_t KETL_IO_Open(const char *path);
/* Reads at most size * count bytes, never past the file's size; the bytes read, or -1. */
KETL_API int32_t KETL_IO_Read(void *buffer, uint32_t size, uint32_t count, int32_t slot);
/* Moves to origin + offset, clamped to [0, size]; the descriptor's new offset, or -1. */
KETL_API int32_t KETL_IO_Seek(int32_t slot, int32_t offset, int32_t origin);
/* The status taken at opening; 0 or -1. */
KETL_API int32_t KETL_IO_Stat(int32_t slot, struct stat *out);
/* 1 at the end of the file, 0 before it, -1 for a bad slot. */
KETL_API int32_t KETL_IO_EOF(int32_t slot);
/* 0, 202 for a bad slot, 205 when the close fails (the slot is freed all the same). */
KETL_API uint32_t KETL_IO_Close(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif
