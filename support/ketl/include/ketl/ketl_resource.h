/* Numbered resource files: lines "(" number ")" and their content; resource paths. */
#ifndef KETL_RESOURCE_H
#define KETL_RESOURCE_H

#include <stdint.h>
#include <stdio.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Language index of KETL_LoadRootPath that appends no language folder. */
#define KETL_NO_LANGUAGE 254u

/* The next line number; 0, 103 at the end of the file, 211 for a non-digit, 200 for no
 * digits, a number above 16 bits or a read error. */
KETL_API uint32_t KETL_GetNextLine(FILE *file, uint16_t *number);
/* From the start of the file, after its byte-order mark: leaves the file just after the
 * ")" of that number; 0, 103 when absent, 200 on a read error, else the first error. */
KETL_API uint32_t KETL_GetLine(FILE *file, uint16_t number);
/* 0 when the board file opens for reading, 204 when not, 205 when closing fails; 200 for
 * NULL. */
KETL_API uint32_t KETL_CheckPresenceFile(const char *path);
/* The last place in str where the first n bytes of needle occur; NULL when none, for n 0 or
 * above the string's length, or for NULL arguments. */
KETL_API const char *KETL_StrnStr(const char *str, const char *needle, uint32_t n);
/* *out (which must hold NULL) gets a heap copy of root, followed by "/" and the TEXT value of
 * the language (record index, 255 current) unless the index is 254; 0, 200, 201 or the
 * language module's error. */
KETL_API uint32_t KETL_LoadRootPath(char **out, const char *root, uint8_t language);

#ifdef __cplusplus
}
#endif

#endif
