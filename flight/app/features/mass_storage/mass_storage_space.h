/* The one file-system query behind every size of mass storage, replaceable by tests. */
#pragma once

#include <stdint.h>
#include <sys/statvfs.h>

extern "C" {

/* statvfs of a board path; 0 or -1. */
typedef int (*MassStorage_Statvfs_t)(const char *board_path, struct statvfs *out);

/* Null restores the real query. */
void MassStorage_Set_Statvfs(MassStorage_Statvfs_t query);
/* Total and free MiB of a board path; 0 or -1 (both 0). */
int MassStorage_Measure(const char *board_path, uint32_t *total_mb, uint32_t *free_mb);

} // extern "C"
