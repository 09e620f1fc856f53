/* The four default directories (temporary, etc, data, factory) and file-tree helpers. The
 * directories are board paths; the helpers below take board paths and resolve them through
 * the board root themselves. */
#ifndef SUP_DIRS_H
#define SUP_DIRS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int dir_type;
#define SUP_DIR_TMP 0u
#define SUP_DIR_ETC 1u
#define SUP_DIR_DATA 2u
#define SUP_DIR_FACTORY 3u
#define SUP_DIR_COUNT 4u
/* A slot holds at most 254 characters and a NUL. */
#define SUP_DIR_NAME_SIZE 255

/* 0 when the directory passes its type's check, -1 otherwise. */
int sup_check_dir(const char *path, dir_type type);
/* Checks the temporary directory and exports it as TMPDIR when it passes; 0. */
int sup_check_default_dirs(void);
void sup_display_default_dirs(void);
/* The slot, null for a bad type; the first call per type checks it (fatal when it fails). */
const char *sup_get_default_dir(dir_type type);
/* A malloc'd "<slot><suffix>" (the caller frees it), or null. */
char *sup_append_default_dir(dir_type type, const char *suffix);
/* 0, or 1 for a bad type, a name of 255 characters or more, or a failed check. */
int sup_set_default_dir(const char *path, dir_type type);

/* 0 for null, "." and "..", 1 otherwise. */
int sup_is_subdirectory(const char *name);
/* Removes a directory tree; 0 or an error number. */
int sup_rmdir(const char *path);
/* Removes a file or a directory tree; 0 or an error number. */
int sup_remove(const char *path);
/* Flushes a directory to storage; the error number of the open or flush, else the close's. */
int sup_syncdir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
