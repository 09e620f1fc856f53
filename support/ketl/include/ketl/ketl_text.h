/* User-interface texts of the current language, numbered lines of "/Texts/<TEXT>.text", kept
 * counted in a table of 10 strings. Loading and adding take the text mutex; releasing does
 * not, so callers serialise it with loading. */
#ifndef KETL_TEXT_H
#define KETL_TEXT_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"
#include "ketl/ketl_string.h"

#ifdef __cplusplus
extern "C" {
#endif

KETL_API uint32_t KETL_TextInit(void);
/* 0 when loaded, 105 when already loaded (its count increased), 103 when the file has no such
 * number, 200, 201, 204, 205 or 210; *out is the text's record, NULL on failure. */
KETL_API uint32_t KETL_LoadString(uint16_t number, KETL_STRING **out);
/* The loaded text's data; results above 107 give no output. */
KETL_API uint32_t KETL_LoadStringBuffer(uint16_t number, char **out);
KETL_API uint32_t KETL_AddString(uint16_t identifier, const char *data, uint16_t length,
                                 KETL_STRING **out);
KETL_API uint32_t KETL_AddStringEx(const KETL_STRING_PARAMS *params, KETL_STRING **out);
/* Decreases the count of the text and deletes it at 0; 0 also for an unknown identifier. */
KETL_API uint32_t KETL_ReleaseString(uint16_t identifier);
KETL_API uint32_t KETL_GetMultiBuffer(uint16_t identifier, uint32_t part, char **out);

#ifdef __cplusplus
}
#endif

#endif
