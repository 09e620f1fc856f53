/* Replacing a file whole: a crash or a failed write leaves the old content or the new one,
 * never a mix. */
#ifndef OZL_FILE_REPLACE_H
#define OZL_FILE_REPLACE_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ozl_file_part {
    const void *data;
    size_t size;
};

/* Writes the parts, in order, to the temporary file (created with mode, in path's folder),
 * flushes it to the disk, renames it over path and flushes the folder. Returns 0; on failure
 * -1 with errno set, path untouched and the temporary file removed. Writers that may race
 * give each their own temporary name. */
int ozl_file_replace(const char *path, const char *temporary, const struct ozl_file_part *parts,
                     size_t count, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
