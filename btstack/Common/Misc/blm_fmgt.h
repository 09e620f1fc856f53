/* The stack's root folder, the path builders that place files of modules, storage types and
 * users under it, the fixed file locations, and careful file operations that flush data and
 * the containing folders to storage. Paths are board paths (see azurn_fs.h). */
#pragma once

#include <stdint.h>
#include <stdio.h>

#define AZURN_DYNAMIC_ROOT_FS_MAX_SIZE 256
#define AZURN_MAX_PATH_SIZE 256

/* Storage types; every one resolves to the root folder. */
#define BLM_FMGT_TYPE_RWFS 0u
#define BLM_FMGT_TYPE_ROFS 1u
#define BLM_FMGT_TYPE_RAMFS 2u
#define BLM_FMGT_TYPE_MAX 3u

#define BLM_FMGT_MODULE_OPPBIP 0u
#define BLM_FMGT_MODULE_FTPCLIENT 1u
#define BLM_FMGT_MODULE_VANTORDAT 2u
#define BLM_FMGT_MODULE_MAPTEMP 3u
#define BLM_FMGT_MODULE_MAPATTACH 4u
#define BLM_FMGT_MODULE_VCARD 5u
#define BLM_FMGT_MODULE_PIMIMG 10u
#define BLM_FMGT_MODULE_HID 11u
#define BLM_FMGT_MODULE_AVRCP 12u
#define BLM_FMGT_MODULE_IRK 14u
#define BLM_FMGT_MODULE_HCIDUMP 15u
#define BLM_FMGT_MODULE_UPDATE 16u
#define BLM_FMGT_MODULE_MAX 17u

extern "C" {
extern uint32_t BLMFMGTStorageTable[BLM_FMGT_MODULE_MAX];

/* Root and locations. The root is fixed; setting it only logs. */
void BLM_FMGT_SetAzurnRootFS(const char *name);
const char *BLM_FMGT_GetAzurnRootFS(void);
void BLM_FMGT_Init(void);
uint32_t BLM_FMGT_API_SetModuleStorageType(uint32_t module);
const char *BLM_FMGT_getDefaultDir(uint32_t storage);
const char *BLM_FMGT_Debug_GetModuleName(uint32_t module);
/* Each getter rewrites its own static buffer; module-based ones give null when it is short. */
const char *BLM_FMGT_GetDefaultVcardLocation(void);
const char *BLM_FMGT_GetTmpImgLocation(void);
const char *BLM_FMGT_GetVcardImgLocation(void);
const char *BLM_FMGT_GetCoverArtLocation(void);
const char *BLM_FMGT_GetUpdateLocation(void);
const char *BLM_FMGT_GetHcidumpFile(void);

/* Path builders: out, or null when the path fills the buffer (outLength - 1 characters). */
char *BLM_FMGT_makeAzurnPath(char *out, int32_t outLength, uint32_t storage, const char *format,
                             ...) __attribute__((format(printf, 4, 5)));
char *BLM_FMGT_makeModulePath(char *out, int32_t outLength, uint32_t module, const char *format,
                              ...) __attribute__((format(printf, 4, 5)));
char *BLM_FMGT_getModulePath(uint32_t module, const char *name, char *out, int32_t outLength);
/* Joins with exactly one slash; null (destination unchanged) when the piece does not fit. */
char *BLM_FMGT_AppendPath(char *destination, const char *piece, uint32_t size);
char *BLM_FMGT_ConcatPath(char *destination, const char *folder, const char *name, uint32_t size);
/* A heap path the caller frees, or null. */
char *BLM_FMGT_ConcatPath_malloc(const char *folder, const char *name);
int BLM_FMGT_PrependSlash(char *destination, const char *text, uint32_t size);
void BLM_FMGT_AppendSlash(char *text, uint32_t size);
const char *BLM_FMGT_GetExtension(const char *name);

/* Files and folders. */
int BLM_FMGT_FileExist(const char *path);
int BLM_FMGT_FolderExist(const char *path);
int BLM_FMGT_FolderEmpty(const char *path);
int BLM_FMGT_CreateFile(const char *path);
/* 0, -1 when unlink fails, 1 for a null path. */
int BLM_FMGT_DeleteFile(const char *path);
/* 0, the error number, or -1 for a path of slashes only. */
int BLM_FMGT_CreateFolder(const char *path);
int BLM_FMGT_DeleteFolder(const char *path);
int BLM_FMGT_CreateEmptyFolderIfNotExists(const char *path);
/* Flushes and syncs a writable stream before closing it; fclose's result, -1 for null. */
int BLM_FMGT_SyncCloseFile(FILE *stream);
/* 1 when the destination holds the whole source, else 0 (the destination untouched). */
int BLM_FMGT_CopyFile(const char *source, const char *destination);
/* 0, or -1 with the source kept. */
int BLM_FMGT_RenameFile(const char *source, const char *destination);
int BLM_FMGT_CreateUsersFolders(int32_t count);
void BLM_FMGT_DeleteUsersFolders(int32_t count);
void BLM_FMGT_DeleteUserFolders(int32_t user);
}
