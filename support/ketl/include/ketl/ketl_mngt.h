/* The user-interface languages: one record of named values per language section of the files
 * in "/Languages", a display order, the current language and its values. No lock: loads run
 * on one thread and readers must not overlap them. */
#ifndef KETL_MNGT_H
#define KETL_MNGT_H

#include <stdint.h>
#include <stdio.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KETL_PATH_LANGUAGES = 0,
    KETL_PATH_AUDIO = 1,
    KETL_PATH_PROMPTS = 2,
    KETL_PATH_SOUNDS = 3,
    KETL_PATH_TEXTS = 4,
};

/* Stands for the current language wherever an index is taken. */
#define KETL_CURRENT_LANGUAGE 255u
/* Sections beyond this count are refused: 255 (and 254, "no language") are not indices. */
#define KETL_MAX_LANGUAGES 254u

/* The keys of a language section, in record order. */
enum {
    KETL_LANG_VERSION,
    KETL_LANG_NAME,
    KETL_LANG_ALPHABET,
    KETL_LANG_SORT,
    KETL_LANG_PROMPTS,
    KETL_LANG_TEXT,
    KETL_LANG_TTS,
    KETL_LANG_POSITION,
    KETL_LANG_NB_PARAMS
};
KETL_API extern const char *const cLangFileStrParams[KETL_LANG_NB_PARAMS];

typedef struct KETL_LANG_PARAMS {
    char *values[KETL_LANG_NB_PARAMS]; /* heap copies, NULL when absent */
} KETL_LANG_PARAMS;

/* The board path of a resource folder, NULL for an unknown number. */
KETL_API const char *KETL_GetOnePathLocked(uint32_t number);
KETL_API uint32_t KETL_SetPaths(const char *const *paths);
KETL_API uint32_t KETL_PathLock(void);
KETL_API uint32_t KETL_PathUnLock(void);
KETL_API uint32_t KETL_InitPathsMutex(void);

KETL_API uint32_t KETL_LanguageInit(void);
/* Reads every language file; the status of the last file read. */
KETL_API uint32_t KETL_LoadAllLanguages(void);
/* Checks the prompt folders; 0 when all pass, else the first failing status. */
KETL_API uint32_t KETL_CheckLanguages(uint8_t flag1, uint8_t delete_flag);
KETL_API uint32_t KETL_BuildSpecificLanguageTable(void);
KETL_API int KETL_LanguageCmp(const void *a, const void *b);

KETL_API uint8_t KETL_GetNbLanguages(void);
KETL_API uint32_t KETL_SetCurrentLanguageName(const char *name);
KETL_API uint32_t KETL_SetCurrentLanguageIndex(uint8_t position);
KETL_API uint8_t KETL_GetRealLanguageIndex(uint8_t position);
KETL_API uint8_t KETL_GetSpecificLanguageIndex(uint8_t record);
KETL_API uint32_t KETL_GetCurrentLanguageIndex(uint8_t *position);
KETL_API uint32_t KETL_GetCurrentLanguageName(char **out);
KETL_API uint32_t KETL_GetCurrentLanguageText(char **out);
KETL_API uint32_t KETL_GetCurrentLanguagePrompt(char **out);
KETL_API uint32_t KETL_GetLanguageName(uint8_t record, char **out);
KETL_API uint32_t KETL_GetLanguageText(uint8_t record, char **out);
KETL_API uint32_t KETL_GetLanguagePrompt(uint8_t record, char **out);
KETL_API uint32_t KETL_GetCurrentLanguageVersion(char **out);
KETL_API uint32_t KETL_GetCurrentTTSlanguage(int32_t *out);
KETL_API uint32_t KETL_GetCLAlphaSortLine(char **out);
/* 102 with the position when the line lists the character, 0 when not, 200 for a syntax
 * error or NULL arguments. */
KETL_API uint32_t KETL_GetCLAlphaSortParam(uint32_t code, uint16_t *position, const char *line);
KETL_API uint32_t KETL_GetCurrentSIVRIndex(void);
KETL_API uint32_t KETL_SkipByteOrderMark(FILE *file);

#ifdef __cplusplus
}
#endif

#endif
