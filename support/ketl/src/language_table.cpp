// The language table, its display order and its getters.
#include "language_table.h"

#include "ketl/ketl_os.h"
#include "ketl/ketl_sort.h"
#include "ketl/ketl_audio.h"
#include "ketl/ketl_text.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace ketl
{
LanguageTable languages;

// The array can move when it grows, so a pointer into records must not be kept across this call.
bool append_language()
{
    if (languages.count >= KETL_MAX_LANGUAGES)
        return false;
    auto *grown = static_cast<KETL_LANG_PARAMS *>(
        realloc(languages.records, (languages.count + 1u) * sizeof *languages.records));
    OZL_ASSERT(grown != NULL);
    languages.records = grown;
    // realloc leaves the new tail unset; the empty record puts NULL in its value slots, which
    // set_language_value can free and the getters can test.
    languages.records[languages.count] = KETL_LANG_PARAMS{};
    ++languages.count;
    return true;
}

// Needs at least one record, since count - 1 picks the last one, and a key that is a valid index
// into values; neither is checked here.
void set_language_value(uint32_t key, const char *value, size_t length)
{
    char *copy = static_cast<char *>(malloc(length + 1));
    OZL_ASSERT(copy != NULL);
    memcpy(copy, value, length);
    copy[length] = 0;
    // The copy already exists when the old string is freed, so value may even be the string now in
    // the slot.
    char *&slot = languages.records[languages.count - 1].values[key];
    free(slot);
    slot = copy;
}
} // namespace ketl

using ketl::languages;

namespace
{
const char *const kPaths[] = {"/Languages", "/Audio", "/Audio/Prompts", "/Audio/Sounds", "/Texts"};

void free_table()
{
    for (uint32_t i = 0; i < languages.count; ++i)
        for (char *value : languages.records[i].values)
            free(value);
    free(languages.records);
    free(languages.display);
    // The reset also clears the selected language and the display order, so a second call finds
    // nothing left to free.
    languages = ketl::LanguageTable{};
}

// Takes a record index, not a display position. The caller must rule out an empty table, as
// value_of does, or the assertion fails.
uint8_t record_of(uint8_t index)
{
    uint8_t record = index == KETL_CURRENT_LANGUAGE ? languages.current : index;
    OZL_ASSERT(record < languages.count);
    return record;
}

// Hands out the table's own pointer, so the caller must not free it and it dies with the table. A
// key the record lacks gives OK with NULL in *out.
uint32_t value_of(uint8_t index, uint32_t key, char **out)
{
    if (out == NULL || languages.count == 0)
        return KETL_RETURN_FAILED;
    *out = languages.records[record_of(index)].values[key];
    return KETL_RETURN_OK;
}

// A record with no position sorts after those numbered below INT_MAX; text that doesn't start with
// a number counts as 0.
long position_of(uint8_t record)
{
    const char *position = languages.records[record].values[KETL_LANG_POSITION];
    return position == NULL ? INT_MAX : strtol(position, NULL, 10);
}
} // namespace

extern "C" {

const char *const cLangFileStrParams[KETL_LANG_NB_PARAMS] = {
    "VERSION", "NAME", "ALPHABET", "SORT", "PROMPTS", "TEXT", "TTS", "POSITION"};

const char *KETL_GetOnePathLocked(uint32_t number)
{
    return number < sizeof kPaths / sizeof kPaths[0] ? kPaths[number] : NULL;
}

uint32_t KETL_SetPaths(const char *const *)
{
    return KETL_RETURN_FAILED;
}

uint32_t KETL_PathLock(void)
{
    return KETL_RETURN_OK;
}

uint32_t KETL_PathUnLock(void)
{
    return KETL_RETURN_OK;
}

uint32_t KETL_InitPathsMutex(void)
{
    static ketl_mutex paths_mutex;
    return ketl_mutex_init(&paths_mutex, 0);
}

// Both inits run even when the audio one fails, and its error is reported first. Strings fetched
// earlier are invalid afterwards.
uint32_t KETL_LanguageInit(void)
{
    KETL_LOG(SUP_LOG_INFO, "Initializing Ketl, version %s (%s mode)", "1.0 alpha", "DYNAMIC");
    free_table();
    uint32_t ret = KETL_AudioInit();
    uint32_t text = KETL_TextInit();
    return ret != KETL_RETURN_OK ? ret : text;
}

// Compares one-byte record indices for qsort. Positions compare as numbers, so "2" comes before
// "10"; equal positions fall back to the name, with a missing name taken as empty.
int KETL_LanguageCmp(const void *a, const void *b)
{
    uint8_t ra = *static_cast<const uint8_t *>(a);
    uint8_t rb = *static_cast<const uint8_t *>(b);
    long pa = position_of(ra), pb = position_of(rb);
    if (pa != pb)
        return pa < pb ? -1 : 1;
    const char *na = languages.records[ra].values[KETL_LANG_NAME];
    const char *nb = languages.records[rb].values[KETL_LANG_NAME];
    return KETL_CHARSET_Utf8SortCompareDisco(reinterpret_cast<const uint8_t *>(na ? na : ""),
                                             reinterpret_cast<const uint8_t *>(nb ? nb : ""));
}

// Must run again after append_language adds records, because display covers just the count it was
// built with.
uint32_t KETL_BuildSpecificLanguageTable(void)
{
    if (languages.count == 0)
        return KETL_RETURN_FAILED;
    auto *display = static_cast<uint8_t *>(realloc(languages.display, languages.count));
    OZL_ASSERT(display != NULL);
    for (uint8_t i = 0; i < languages.count; ++i)
        display[i] = i;
    // Sorting moves indices, not records, so record numbers held elsewhere stay valid. With
    // positions "3", "1" and "2" for records 0 to 2, display becomes {1, 2, 0}.
    qsort(display, languages.count, 1, KETL_LanguageCmp);
    languages.display = display;
    return KETL_RETURN_OK;
}

uint8_t KETL_GetNbLanguages(void)
{
    return languages.count;
}

// Searches the records, so it needs no display order. The first exact match wins; without one the
// current language is unchanged.
uint32_t KETL_SetCurrentLanguageName(const char *name)
{
    if (name == NULL)
        return KETL_RETURN_FAILED;
    for (uint8_t i = 0; i < languages.count; ++i) {
        const char *n = languages.records[i].values[KETL_LANG_NAME];
        if (n != NULL && strcmp(n, name) == 0) {
            languages.current = i;
            KETL_LOG(SUP_LOG_INFO, "%s at position %d selected", name, i);
            return KETL_RETURN_OK;
        }
    }
    return KETL_RETURN_NO_LANGUAGE;
}

uint32_t KETL_SetCurrentLanguageIndex(uint8_t position)
{
    if (languages.display == NULL)
        return KETL_RETURN_FAILED;
    uint8_t p = position == KETL_CURRENT_LANGUAGE ? languages.current : position;
    OZL_ASSERT(p < languages.count);
    // current holds a record index, so the display position is mapped first: with display {1, 2,
    // 0}, position 0 selects record 1.
    languages.current = languages.display[p];
    const char *name = languages.records[languages.current].values[KETL_LANG_NAME];
    KETL_LOG(SUP_LOG_INFO, "Current language: %s", name ? name : "");
    return KETL_RETURN_OK;
}

uint8_t KETL_GetRealLanguageIndex(uint8_t position)
{
    if (position == KETL_CURRENT_LANGUAGE)
        return KETL_CURRENT_LANGUAGE;
    OZL_ASSERT(languages.display != NULL && position < languages.count);
    return languages.display[position];
}

// The inverse of KETL_GetRealLanguageIndex: with display {1, 2, 0}, record 0 is found at position
// 2. The language count stands for not found or no display order.
uint8_t KETL_GetSpecificLanguageIndex(uint8_t record)
{
    uint8_t p = 0;
    while (languages.display != NULL && p < languages.count && languages.display[p] != record)
        ++p;
    return languages.display == NULL ? languages.count : p;
}

uint32_t KETL_GetCurrentLanguageIndex(uint8_t *position)
{
    if (position == NULL || languages.display == NULL)
        return KETL_RETURN_FAILED;
    *position = KETL_GetSpecificLanguageIndex(languages.current);
    return KETL_RETURN_OK;
}

uint32_t KETL_GetCurrentLanguageName(char **out)
{
    return value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_NAME, out);
}

uint32_t KETL_GetCurrentLanguageText(char **out)
{
    return value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_TEXT, out);
}

uint32_t KETL_GetCurrentLanguagePrompt(char **out)
{
    return value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_PROMPTS, out);
}

uint32_t KETL_GetLanguageName(uint8_t record, char **out)
{
    return value_of(record, KETL_LANG_NAME, out);
}

uint32_t KETL_GetLanguageText(uint8_t record, char **out)
{
    return value_of(record, KETL_LANG_TEXT, out);
}

uint32_t KETL_GetLanguagePrompt(uint8_t record, char **out)
{
    return value_of(record, KETL_LANG_PROMPTS, out);
}

uint32_t KETL_GetCurrentLanguageVersion(char **out)
{
    uint32_t ret = value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_VERSION, out);
    return ret == KETL_RETURN_OK && *out == NULL ? KETL_RETURN_NO_VALUE : ret;
}

// *out is written only on success; a value that doesn't start with a number gives 0.
uint32_t KETL_GetCurrentTTSlanguage(int32_t *out)
{
    char *tts = NULL;
    if (out == NULL)
        return KETL_RETURN_FAILED;
    uint32_t ret = value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_TTS, &tts);
    if (ret != KETL_RETURN_OK)
        return ret;
    if (tts == NULL)
        return KETL_RETURN_NO_VALUE;
    *out = static_cast<int32_t>(strtol(tts, NULL, 10));
    return KETL_RETURN_OK;
}

uint32_t KETL_GetCLAlphaSortLine(char **out)
{
    return value_of(KETL_CURRENT_LANGUAGE, KETL_LANG_SORT, out);
}

uint32_t KETL_GetCurrentSIVRIndex(void)
{
    return KETL_RETURN_FAILED;
}
}
