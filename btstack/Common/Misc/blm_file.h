/* File slots: ten handles on objects that are real files, or belong to the application through
 * registered callbacks (a full set per source type, or one buffer-ready callback that gets the
 * collected bytes on close). A slot can check what was written: a byte count or an FNV hash. */
#pragma once

#include <stdint.h>

#define BLM_FILE_SLOTS 10
#define BLM_FILE_CHECK_NONE 0u
#define BLM_FILE_CHECK_COUNT 1u
#define BLM_FILE_CHECK_HASH 2u
#define BLM_FILE_MEM_START 50000u
#define BLM_FILE_MEM_STEP 25000u

extern "C" {
typedef int32_t (*BLM_FILE_OPEN_CB)(const char *name, const char *folder, const char *mode);
typedef uint32_t (*BLM_FILE_READ_CB)(int32_t handle, void *buffer, uint32_t n, uint32_t *count);
typedef uint32_t (*BLM_FILE_WRITE_CB)(int32_t handle, const void *buffer, uint32_t n);
typedef uint32_t (*BLM_FILE_HANDLE_CB)(int32_t handle);
typedef int32_t (*BLM_FILE_SIZE_CB)(const char *name, const char *folder);
typedef uint32_t (*BLM_FILE_DELETE_CB)(const char *name, const char *folder);
typedef uint32_t (*BLM_FILE_MOVE_CB)(const char *name, const char *folder, const char *newName,
                                     const char *newFolder);
/* Gets the buffer (the receiver frees it). */
typedef uint32_t (*BLM_FILE_BUFFER_CB)(const char *name, const char *folder, uint8_t *buffer,
                                       uint32_t length);

void BLM_FILE_Init(void);
/* 0 when registered, 1 when refused. */
uint32_t BLM_FILE_RegisterCallbacks(uint32_t sourceType, BLM_FILE_OPEN_CB open,
                                    BLM_FILE_READ_CB read, BLM_FILE_WRITE_CB write,
                                    BLM_FILE_HANDLE_CB abort, BLM_FILE_HANDLE_CB close,
                                    BLM_FILE_SIZE_CB size, BLM_FILE_DELETE_CB del,
                                    BLM_FILE_MOVE_CB rename, BLM_FILE_MOVE_CB copy);
uint32_t BLM_FILE_RegisterMemCallback(uint32_t sourceType, BLM_FILE_BUFFER_CB bufferReady);
uint32_t BLM_FILE_GenerateTempFilename(const char *extension, char *destination, uint32_t size);
/* The slot, or -1. */
int32_t BLM_FILE_FileOpen(uint32_t sourceType, const char *name, const char *folder,
                          const char *mode, uint32_t checkMode);
uint32_t BLM_FILE_FileRead(int32_t slot, void *buffer, uint32_t n, uint32_t *outCount);
uint32_t BLM_FILE_FileWrite(int32_t slot, const void *buffer, uint32_t n);
/* outCheck gets the byte count or hash of a checking slot. */
uint32_t BLM_FILE_FileClose(int32_t slot, uint32_t *outCheck);
uint32_t BLM_FILE_FileAbort(int32_t slot, uint32_t deleteFile);
int32_t BLM_FILE_FileGetSize(uint32_t sourceType, const char *name, const char *folder);
int BLM_FILE_FileExists(const char *name, const char *folder);
uint32_t BLM_FILE_FileDelete(uint32_t sourceType, const char *name, const char *folder);
uint32_t BLM_FILE_FileRename(uint32_t sourceType, const char *oldName, const char *oldFolder,
                             const char *newName, const char *newFolder);
uint32_t BLM_FILE_FileCopy(uint32_t sourceType, const char *sourceName, const char *sourceFolder,
                           const char *destinationName, const char *destinationFolder);
}
