/* Keeping files safe across a power loss: the file's data and the folder entry that names it
 * both reach storage. Paths are host paths (already resolved through the board root). */
#pragma once

#include <stdio.h>

extern "C" {

/* Flushes, fsyncs and closes the stream (a null stream is ignored); 0 or -1. */
int MEDIA_Sync_Close(FILE *file);
/* fsync of the stream's data; 0 or -1. */
int MEDIA_Sync_Stream(FILE *file);
/* fsyncs the folder of path (everything before its last "/"); 0 or -1. */
int MEDIA_Sync_Folder(const char *path);
/* Opens path read-only and fsyncs it; 0 or -1. */
int MEDIA_Sync_Path(const char *path);

} // extern "C"
