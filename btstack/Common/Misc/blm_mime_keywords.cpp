/*
 * Turns MIME header words into numbers by searching fixed tables. Keyword tables pair a list with
 * its count, and one lookup serves them all: it returns the position and advances the caller's
 * text pointer, so a header can be read word by word. Charset names go through a separate search
 * that compares whole names of a given length and falls back to a default code.
 */
#include "blm_mime_keywords.h"

#include <strings.h>

#include <cstring>

namespace
{

// The order must follow BlmMimeMedia, since the position found is used as the enum value; position
// 7, the count, is BLM_MEDIA_UNKNOWN.
const char *const media_types[] = {"message", "multipart", "text",       "image",
                                   "audio",   "video",     "application"};
const char *const subtypes[] = {"plain",  "html",        "jpeg",  "jpg",         "gif",
                                "signed", "alternative", "mixed", "octet-stream"};
const char *const encodings[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};

struct Charset {
    const char *name;
    uint32_t code;
};
const Charset charsets[] = {
    {"ISO-8859-1", 1},     {"US-ASCII", 2},    {"UTF-8", 2},       {"ISO-10646-UCS-2", 3},
    {"UTF-7", 4},          {"Shift_JIS", 5},   {"GB18030", 6},     {"GB2312", 7},
    {"KS_C_5601-1987", 8}, {"ISO-8859-5", 9},  {"ISO-8859-6", 10}, {"ISO-8859-7", 11},
    {"ISO-8859-8", 12},    {"ISO-8859-9", 13},
};
const uint32_t default_charset = 2;

} // namespace

const char *const blm_mime_parameter_names[] = {"charset", "boundary", "name", "format"};

// The counts are written by hand and must change together with the lists.
const BlmKeywordTable blm_mime_media_types{media_types, 7};
const BlmKeywordTable blm_mime_subtypes{subtypes, 9};
const BlmKeywordTable blm_mime_parameters{blm_mime_parameter_names, 4};
const BlmKeywordTable blm_mime_encodings{encodings, 5};

uint32_t keyword_lookup(const BlmKeywordTable &table, const char **text)
{
    for (uint32_t i = 0; i < table.count; ++i) {
        const size_t n = std::strlen(table.entries[i]);
        // strncasecmp stops at the end of a shorter text.
        if (strncasecmp(*text, table.entries[i], n) == 0) {
            const char *after = *text + n;
            while (*after == ' ' || *after == '\t')
                ++after;
            *text = after;
            return i;
        }
    }
    return table.count;
}

uint32_t blm_mime_charset_code(const char *name, uint32_t length)
{
    for (const Charset &c : charsets)
        if (std::strlen(c.name) == length && strncasecmp(name, c.name, length) == 0)
            return c.code;
    return default_charset;
}
