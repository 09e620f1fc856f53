/* Numbered audio messages of a "messages.txt" file: each a list of at most six parts, prompt
 * or sound files, silences and buffer placeholders. One message is loaded at a time; no
 * lock. */
#ifndef KETL_AUDIO_H
#define KETL_AUDIO_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KETL_AUDIO_PROMPTS = 1, KETL_AUDIO_SOUNDS = 2 };

enum {
    KETL_AUDIO_TYPE_NONE = 0,
    KETL_AUDIO_TYPE_PROMPT = 1,
    KETL_AUDIO_TYPE_SOUND = 2,
    KETL_AUDIO_TYPE_SILENCE = 3,
    KETL_AUDIO_TYPE_BUFFER = 4,
    KETL_AUDIO_TYPE_MISSING = 5,
};

#define KETL_AUDIO_MAX_PARTS 6

typedef struct KETL_AUDIO_PART {
    uint32_t type;
    uint32_t reserved;
    char *file_name; /* heap board path, NULL for silence and buffer */
} KETL_AUDIO_PART;

KETL_API uint32_t KETL_AudioInit(void);
/* Loads one message (mode 1 prompts of the language at that display position or 255, mode 2
 * sounds); 200 when one is already loaded. A seventh part ends the message with 200. */
KETL_API uint32_t KETL_LoadAudioMessage(uint16_t number, uint32_t mode, uint8_t language,
                                        uint32_t *nb_parts);
KETL_API uint32_t KETL_ReleaseAudioMessage(void);
KETL_API uint32_t KETL_GetAudioType(uint32_t part, uint32_t *type);
KETL_API uint32_t KETL_GetAudioPart(uint32_t part, char **file_name);
KETL_API uint32_t KETL_GetKFWAudioPart(const char *name, void *out);
/* Checks that every message of the folder names existing files; 203 at the first that does
 * not. */
KETL_API uint32_t KETL_CheckAudioMessages(uint32_t mode, const char *folder);
/* Frees the file names of the parts up to the first of type 0 and clears their types; 200
 * for a part of an unknown type. */
KETL_API uint32_t KETL_FreeMessageBuffers(KETL_AUDIO_PART *parts);

#ifdef __cplusplus
}
#endif

#endif
