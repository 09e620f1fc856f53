/* Keyword tables of the MIME decoder, matched without regard to case, each entry over its own
 * length and never past the end of the text. */
#pragma once

#include <stdint.h>

enum BlmMimeMedia : uint32_t {
    BLM_MEDIA_MESSAGE,
    BLM_MEDIA_MULTIPART,
    BLM_MEDIA_TEXT,
    BLM_MEDIA_IMAGE,
    BLM_MEDIA_AUDIO,
    BLM_MEDIA_VIDEO,
    BLM_MEDIA_APPLICATION,
    BLM_MEDIA_UNKNOWN
};
enum BlmMimeParameter : uint32_t {
    BLM_PARAM_CHARSET,
    BLM_PARAM_BOUNDARY,
    BLM_PARAM_NAME,
    BLM_PARAM_FORMAT,
    BLM_PARAM_UNKNOWN
};
enum BlmMimeEncoding : uint32_t {
    BLM_ENC_7BIT,
    BLM_ENC_8BIT,
    BLM_ENC_BINARY,
    BLM_ENC_QUOTED_PRINTABLE,
    BLM_ENC_BASE64,
    BLM_ENC_UNKNOWN
};

struct BlmKeywordTable {
    const char *const *entries;
    uint32_t count; // also the "not found" index
};

extern const BlmKeywordTable blm_mime_media_types, blm_mime_subtypes, blm_mime_parameters,
    blm_mime_encodings;
extern const char *const blm_mime_parameter_names[];

/* The index of the first entry that starts *text; *text moves past it and the blanks after.
 * The table's count when none does (text unchanged). */
uint32_t keyword_lookup(const BlmKeywordTable &table, const char **text);
/* The ketl charset parser number of an encoded word's charset name (length bytes). */
uint32_t blm_mime_charset_code(const char *name, uint32_t length);
