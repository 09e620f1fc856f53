/* The FAT attributes of a file. */
#ifndef OZL_FS_H
#define OZL_FS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OZL_FAT_ATTR_HIDDEN 0x2u
#define OZL_FAT_ATTR_SYSTEM 0x4u

/* Stores the hidden and system bits of a file on a FAT file system into *attributes (none
 * when they cannot be read); 0, or the errno value when the file cannot be opened. */
int ozl_fs_get_fat_attribute(const char *path, uint32_t *attributes);

#ifdef __cplusplus
}
#endif

#endif
