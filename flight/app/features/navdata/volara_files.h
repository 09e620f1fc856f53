/* The run files' own steps: header text, validation, naming and synchronisation. */
#pragma once

#include <stdio.h>

#include "nav_data_manager.h"

/* Writes the header text and its NUL, then synchronises file and folder: 0 or -990. */
int VOLARA_Write_Header(NAV_DATA_MANAGER_t *writer);
/* Validates every ".temp" file of a folder (board path), then syncs it: 0, or -1 when the
 * folder cannot be opened. */
int VOLARA_Validate_Folder(const char *folder);
/* Flush and fsync of the stream (when given), then fsync of the folder of path (when given). */
void VOLARA_Sync(FILE *file, const char *path);
