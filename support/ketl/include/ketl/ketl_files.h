/* File-system helpers with logging. Every name is taken as absolute: one without a leading
 * "/" gets one. Created files get 0666 and folders 0777, under the process's mask. */
#ifndef KETL_FILES_H
#define KETL_FILES_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name with "/" in front when it has none; 200 when it does not fit or for NULL/0. */
KETL_API uint32_t KETL_FileAddSlash(const char *name, uint32_t name_len, char *out,
                                    uint32_t out_size);
/* *exists 1 for a regular file / a folder, else 0; 0, 200 or 201. */
KETL_API uint32_t KETL_FileExistFile(const char *name, uint8_t *exists);
KETL_API uint32_t KETL_FileExistFolder(const char *name, uint8_t *exists);
KETL_API uint32_t KETL_FileDeleteFile(const char *name);
/* Creates or opens the file for writing: its open descriptor (low 16 bits), 0xFFFF when it
 * cannot, 0 for a NULL name or no memory. */
KETL_API uint16_t KETL_FileCreateFile(const char *name);
KETL_API uint32_t KETL_FileCreateFolder(const char *name);
/* 200 when the old name does not exist or the rename fails. */
KETL_API uint32_t KETL_FileRename(const char *old_name, const char *new_name);
/* Deletes every entry of the folder; 0 also when it cannot be opened. */
KETL_API uint32_t KETL_FileEmptyFolder(const char *name);
/* Empties the folder, then removes it. */
KETL_API uint32_t KETL_FileDeleteFolder(const char *name);
/* Copies a file: 200 for the same file without same_path, or an existing destination
 * without overwrite; the same file with same_path copies nothing and returns 0; the source
 * is deleted after a successful copy when delete_source is set. 0, 200 or 205. */
KETL_API uint32_t KETL_FileCopyFile(const char *source, const char *destination, uint8_t same_path,
                                    uint8_t overwrite, uint8_t delete_source);
/* Walks the folder's entries (and, recursively, its sub-folders); 0, 200 or 209. */
KETL_API uint32_t KETL_ScanFolder(const char *folder);
KETL_API uint32_t KETL_ScanFolderRecursive(const char *folder, uint32_t depth);
/* Deletes the folder and everything below it; a failure stops the work and is logged. */
KETL_API void KETL_FileDeleteTree(const char *root);

#ifdef __cplusplus
}
#endif

#endif
