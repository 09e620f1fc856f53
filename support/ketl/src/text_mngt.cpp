// The texts of the current language in a counted string table.
#include "ketl/ketl_text.h"

#include "board_file.h"
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_os.h"
#include "ketl/ketl_resource.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"
#include "resource_field.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace
{
constexpr size_t kPathSize = 256;
constexpr size_t kTextStep = 127;

// NULL until the first load or add, when ensure_table allocates it; a free position holds NULL.
KETL_STRING **text_table;
ketl_mutex text_mutex;

// The position of the text, or the first free one in *free_pos (KETL_STRING_TABLE_SIZE when
// full); true when the text is there.
bool find_text(uint16_t identifier, uint32_t *position)
{
    // KETL_STRING_TABLE_SIZE stands for no free position yet. The scan goes on past a gap, as the
    // text may sit behind it: with position 1 free and the identifier at 3, the answer is 3.
    uint32_t free_pos = KETL_STRING_TABLE_SIZE;
    for (uint32_t i = 0; i < KETL_STRING_TABLE_SIZE; ++i) {
        if (text_table[i] == NULL) {
            if (free_pos == KETL_STRING_TABLE_SIZE)
                free_pos = i;
        } else if (text_table[i]->identifier == identifier) {
            *position = i;
            return true;
        }
    }
    *position = free_pos;
    return false;
}

void ensure_table()
{
    if (text_table == NULL) {
        text_table =
            static_cast<KETL_STRING **>(calloc(KETL_STRING_TABLE_SIZE, sizeof *text_table));
        OZL_ASSERT(text_table != NULL);
    }
}

// Under the text mutex: the text already there (105), or its free position (0, or 210).
uint32_t select_position(uint16_t identifier, uint32_t *position, KETL_STRING **out)
{
    ensure_table();
    if (find_text(identifier, position)) {
        // A repeated load adds a reference instead of reading the text again, so it needs a
        // release of its own.
        sIncreaseCmpt(text_table, *position, 0);
        *out = text_table[*position];
        return KETL_RETURN_ALREADY_LOADED;
    }
    return *position == KETL_STRING_TABLE_SIZE ? KETL_RETURN_TABLE_FULL : KETL_RETURN_OK;
}

uint32_t add_data(const KETL_STRING_PARAMS *params, uint32_t position, KETL_STRING **out)
{
    uint32_t ret = sNewInTab(text_table, position, params);
    if (ret != KETL_RETURN_OK)
        return ret;
    // sNew leaves the count at 0; the 1 is the caller's reference.
    text_table[position]->refCount = 1;
    *out = text_table[position];
    return KETL_RETURN_OK;
}

uint32_t read_text(FILE *file, uint16_t number, uint32_t position, KETL_STRING **out)
{
    uint32_t ret = KETL_GetLine(file, number);
    if (ret != KETL_RETURN_OK)
        return ret;
    if (!ketl::skip_to_tab(file))
        return KETL_RETURN_END_OF_FILE;
    ketl::Field text = ketl::read_field(file, false, kTextStep);
    if (text.text == NULL)
        return KETL_RETURN_NO_MEMORY;
    // The length of 0 makes sNew measure the text itself. An empty text is refused on the next
    // line and stores nothing.
    KETL_STRING_PARAMS params{number, text.text, 0, 1, 0};
    ret = text.length == 0 ? KETL_RETURN_FAILED : add_data(&params, position, out);
    free(text.text);
    return ret;
}

uint32_t load_from(const char *path, uint16_t number, KETL_STRING **out)
{
    char resolved[ketl::kBoardPathSize];
    FILE *file = ketl::board_file(path, resolved) ? fopen(resolved, "rb") : NULL;
    if (file == NULL) {
        KETL_LOG(SUP_LOG_ERR, "**Can't open file: %s", path);
        KETL_LOG(SUP_LOG_ERR, "**%s", strerror(errno));
        return KETL_RETURN_OPEN_FAILED;
    }
    uint32_t position = 0;
    uint32_t ret = select_position(number, &position, out);
    if (ret == KETL_RETURN_OK)
        ret = read_text(file, number, position, out);
    if (fclose(file) != 0 && ret == KETL_RETURN_OK)
        ret = KETL_RETURN_CLOSE_FAILED;
    return ret;
}
} // namespace

extern "C" {

uint32_t KETL_TextInit(void)
{
    // A start after a stop finds the table of the start before.
    free(text_table);
    text_table = NULL;
    return ketl_mutex_init(&text_mutex, 0);
}

// Needs a current language with a TEXT value. KETL_RETURN_ALREADY_LOADED counts as a success and
// comes with a valid *out; other results than it and OK leave NULL there.
uint32_t KETL_LoadString(uint16_t number, KETL_STRING **out)
{
    OZL_ASSERT(out != NULL);
    *out = NULL;
    char *language = NULL;
    uint32_t ret = KETL_GetCurrentLanguageText(&language);
    if (ret != KETL_RETURN_OK)
        return ret;
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s/%s.text", KETL_GetOnePathLocked(KETL_PATH_TEXTS),
                     language ? language : "");
    // A path that doesn't fit is refused rather than opened cut short. With the folder "/Texts"
    // and the value "fr" it is "/Texts/fr.text".
    if (language == NULL || n < 0 || static_cast<size_t>(n) >= sizeof path)
        return KETL_RETURN_FAILED;
    ketl_mutex_lock(&text_mutex);
    ret = load_from(path, number, out);
    ketl_mutex_unlock(&text_mutex);
    if (ret != KETL_RETURN_OK && ret != KETL_RETURN_ALREADY_LOADED)
        *out = NULL;
    return ret;
}

// *out points into the record: give it up with KETL_ReleaseString and don't free it. On failure
// *out isn't written, so set it beforehand.
uint32_t KETL_LoadStringBuffer(uint16_t number, char **out)
{
    OZL_ASSERT(out != NULL);
    KETL_STRING *record = NULL;
    uint32_t ret = KETL_LoadString(number, &record);
    if (ret <= KETL_RETURN_NO_VALUE && record != NULL)
        *out = record->data;
    return ret;
}

// An identifier already in the table keeps its old data, gains a reference and gives
// KETL_RETURN_ALREADY_LOADED; the new data is ignored. With a full table *out isn't written.
uint32_t KETL_AddStringEx(const KETL_STRING_PARAMS *params, KETL_STRING **out)
{
    OZL_ASSERT(params != NULL && out != NULL);
    ketl_mutex_lock(&text_mutex);
    uint32_t position = 0;
    uint32_t ret = select_position(params->identifier, &position, out);
    if (ret == KETL_RETURN_OK)
        ret = add_data(params, position, out);
    ketl_mutex_unlock(&text_mutex);
    return ret;
}

// A length of 0 makes sNew measure data up to its NUL.
uint32_t KETL_AddString(uint16_t identifier, const char *data, uint16_t length, KETL_STRING **out)
{
    KETL_STRING_PARAMS params{identifier, data, length, 1, 0};
    return KETL_AddStringEx(&params, out);
}

// Drops one reference on each record of the text's chain and deletes those that reach 0, after
// which pointers to their data are invalid. An unknown identifier gives OK.
uint32_t KETL_ReleaseString(uint16_t identifier)
{
    uint32_t position = 0;
    if (text_table != NULL && find_text(identifier, &position))
        return sDecreaseCmpt(text_table, position, 1);
    return KETL_RETURN_OK;
}

// Counts part along the chain from the text found, so 0 is the text itself; a part past the end
// gives OK with NULL.
uint32_t KETL_GetMultiBuffer(uint16_t identifier, uint32_t part, char **out)
{
    uint32_t position = 0;
    if (out == NULL || text_table == NULL || !find_text(identifier, &position))
        return KETL_RETURN_FAILED;
    return sGetMultiBuffer(text_table[position], part, out);
}
}
