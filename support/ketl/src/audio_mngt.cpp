// Audio messages: the parts of one numbered line of "messages.txt".
#include "ketl/ketl_audio.h"

#include "board_file.h"
#include "ketl/ketl_io.h"
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_resource.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"
#include "resource_field.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// A path must fit with its terminator: up to 255 characters pass, longer ones are refused and not
// cut.
constexpr size_t kPathSize = 256;
constexpr size_t kPartStep = 255;

// The one loaded message, NULL when there is none. It has room for KETL_AUDIO_MAX_PARTS entries
// and belongs to this module until KETL_ReleaseAudioMessage.
KETL_AUDIO_PART *KETLMessageBuffer;
// Entries of KETLMessageBuffer that were filled completely; the getters refuse indices from here
// on.
uint32_t KETLNbrMessagePart;
// Set only while KETL_LoadAudioMessage runs, NULL between calls.
char *KETLRootMessagePath;

// A part equal to the beginning of the keyword (the empty part included) is that keyword.
bool is_keyword(const char *part, size_t length, const char *keyword)
{
    // The length test comes first so that memcmp stays inside the keyword. "sil" matches
    // "silence"; "silences" has 8 characters against 7 and is taken as a file name.
    return length <= strlen(keyword) && memcmp(part, keyword, length) == 0;
}

// Fills one entry from the text of a part. Keywords are tried in order, so an empty part ends as
// silence. They leave file_name alone, which is why callers pass zeroed entries; any other part
// gets a heap copy of "root/part" that KETL_FreeMessageBuffers frees.
uint32_t classify(const ketl::Field &part, uint32_t mode, const char *root, KETL_AUDIO_PART *out)
{
    if (is_keyword(part.text, part.length, "silence")) {
        out->type = KETL_AUDIO_TYPE_SILENCE;
        return KETL_RETURN_OK;
    }
    if (is_keyword(part.text, part.length, "buffer")) {
        out->type = KETL_AUDIO_TYPE_BUFFER;
        return KETL_RETURN_OK;
    }
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s/%s", root, part.text);
    // snprintf returns the length it needed, so a result equal to the buffer size already means a
    // cut path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return KETL_RETURN_FAILED;
    out->file_name = strdup(path);
    OZL_ASSERT(out->file_name != NULL);
    // An absent file is no failure here: the type records it, a load still succeeds, and
    // KETL_CheckAudioMessages turns it into an error.
    out->type =
        KETL_CheckPresenceFile(path) == KETL_RETURN_OK ? mode : uint32_t{KETL_AUDIO_TYPE_MISSING};
    return KETL_RETURN_OK;
}

// The parts of the line the file is positioned in, after its number.
uint32_t message_from_line(FILE *file, uint32_t mode, const char *root, KETL_AUDIO_PART *parts,
                           uint32_t *count)
{
    *count = 0;
    if (!ketl::skip_to_tab(file)) {
        KETL_LOG(SUP_LOG_ERR, "KETL_ParseMessageLine error: %d", errno);
        return KETL_RETURN_FAILED;
    }
    for (;;) {
        // The text of the field is owned here and must be freed on every way out of the loop.
        ketl::Field part = ketl::read_field(file, true, kPartStep);
        OZL_ASSERT(part.text != NULL);
        // Reached with a full array only when the last allowed part ended in ';', so a line of
        // exactly KETL_AUDIO_MAX_PARTS parts is accepted.
        if (*count == KETL_AUDIO_MAX_PARTS) {
            free(part.text);
            KETL_LOG(SUP_LOG_ERR, "KETL audio message of more than %d parts", KETL_AUDIO_MAX_PARTS);
            return KETL_RETURN_FAILED;
        }
        uint32_t ret = classify(part, mode, root, &parts[*count]);
        free(part.text);
        if (ret != KETL_RETURN_OK)
            return ret;
        // Counted only after classify succeeded, so on failure *count still tells how many entries
        // are complete.
        ++*count;
        // A ';' announces another part; any other end character closes the message. "a;b"
        // therefore gives two parts.
        if (part.end != ';')
            return KETL_RETURN_OK;
    }
}

FILE *open_messages(const char *root)
{
    char board[kPathSize];
    char path[ketl::kBoardPathSize];
    int n = snprintf(board, sizeof board, "%s/%s", root, "messages.txt");
    // The order matters: board_file sees only a complete path, and fopen only a resolved one.
    if (n < 0 || static_cast<size_t>(n) >= sizeof board || !ketl::board_file(board, path))
        return NULL;
    return fopen(path, "rb");
}

uint32_t load_message(uint16_t number, uint32_t mode, uint32_t *count)
{
    FILE *file = open_messages(KETLRootMessagePath);
    if (file == NULL)
        return KETL_RETURN_OPEN_FAILED;
    uint32_t ret = KETL_GetLine(file, number);
    if (ret == KETL_RETURN_OK)
        ret = message_from_line(file, mode, KETLRootMessagePath, KETLMessageBuffer, count);
    // A close error is reported only when nothing failed earlier, so the first error reaches the
    // caller.
    if (fclose(file) != 0 && ret == KETL_RETURN_OK)
        ret = KETL_RETURN_CLOSE_FAILED;
    return ret;
}

// The count is tested as well as the pointer because a failed load can leave a buffer with no
// complete part.
bool part_index_ok(uint32_t part)
{
    return KETLMessageBuffer != NULL && part < KETLNbrMessagePart;
}
} // namespace

extern "C" {

// Clears the pointers without freeing them, so a loaded message has to be released before this is
// called again.
uint32_t KETL_AudioInit(void)
{
    KETLMessageBuffer = NULL;
    KETLNbrMessagePart = 0;
    KETLRootMessagePath = NULL;
    return static_cast<uint32_t>(KETL_IO_Init());
}

// Holds one message at a time: a second load fails until KETL_ReleaseAudioMessage. Once the buffer
// is allocated it stays, even when a later step fails, so the release is needed then too.
// *nb_parts is written only on success.
uint32_t KETL_LoadAudioMessage(uint16_t number, uint32_t mode, uint8_t language, uint32_t *nb_parts)
{
    OZL_ASSERT(nb_parts != NULL && KETLRootMessagePath == NULL);
    if (KETLMessageBuffer != NULL)
        return KETL_RETURN_FAILED;
    if (mode != KETL_AUDIO_PROMPTS && mode != KETL_AUDIO_SOUNDS)
        return KETL_RETURN_FAILED;
    // The language matters to prompts alone. With three languages 0 to 2 are valid, and
    // KETL_CURRENT_LANGUAGE is let through whatever its value.
    if (mode == KETL_AUDIO_PROMPTS &&
        (KETL_GetNbLanguages() == 0 ||
         (language != KETL_CURRENT_LANGUAGE && language >= KETL_GetNbLanguages())))
        return KETL_RETURN_FAILED;
    KETLMessageBuffer =
        static_cast<KETL_AUDIO_PART *>(calloc(KETL_AUDIO_MAX_PARTS, sizeof *KETLMessageBuffer));
    OZL_ASSERT(KETLMessageBuffer != NULL);
    uint32_t ret =
        mode == KETL_AUDIO_PROMPTS
            ? KETL_LoadRootPath(&KETLRootMessagePath, KETL_GetOnePathLocked(KETL_PATH_PROMPTS),
                                KETL_GetRealLanguageIndex(language))
            : KETL_LoadRootPath(&KETLRootMessagePath, KETL_GetOnePathLocked(KETL_PATH_SOUNDS),
                                KETL_NO_LANGUAGE);
    uint32_t count = 0;
    if (ret == KETL_RETURN_OK)
        ret = load_message(number, mode, &count);
    // Done after success and failure alike; the next load asserts that this pointer is NULL.
    free(KETLRootMessagePath);
    KETLRootMessagePath = NULL;
    // The parts read stay with the message until it is released, also after a failure.
    KETLNbrMessagePart = count;
    if (ret == KETL_RETURN_OK)
        *nb_parts = count;
    return ret;
}

uint32_t KETL_ReleaseAudioMessage(void)
{
    uint32_t ret = KETL_RETURN_OK;
    // File names belong to the entries, so they are freed before the array that holds them. With
    // nothing loaded the call succeeds.
    if (KETLMessageBuffer != NULL)
        ret = KETL_FreeMessageBuffers(KETLMessageBuffer);
    free(KETLMessageBuffer);
    KETLMessageBuffer = NULL;
    KETLNbrMessagePart = 0;
    return ret;
}

uint32_t KETL_GetAudioType(uint32_t part, uint32_t *type)
{
    OZL_ASSERT(type != NULL);
    if (!part_index_ok(part))
        return KETL_RETURN_FAILED;
    *type = KETLMessageBuffer[part].type;
    return KETL_RETURN_OK;
}

// Gives the module's own string, not a copy: it is valid until the message is released, and NULL
// for silence and buffer parts.
uint32_t KETL_GetAudioPart(uint32_t part, char **file_name)
{
    OZL_ASSERT(file_name != NULL);
    if (!part_index_ok(part))
        return KETL_RETURN_FAILED;
    *file_name = KETLMessageBuffer[part].file_name;
    return KETL_RETURN_OK;
}

uint32_t KETL_GetKFWAudioPart(const char *, void *)
{
    return KETL_RETURN_OK;
}

// Stops at the first entry of type KETL_AUDIO_TYPE_NONE, so used entries must follow each other
// from index 0. The array itself stays with the caller.
uint32_t KETL_FreeMessageBuffers(KETL_AUDIO_PART *parts)
{
    OZL_ASSERT(parts != NULL);
    for (uint32_t i = 0; i < KETL_AUDIO_MAX_PARTS && parts[i].type != KETL_AUDIO_TYPE_NONE; ++i) {
        if (parts[i].type > KETL_AUDIO_TYPE_MISSING)
            return KETL_RETURN_FAILED;
        free(parts[i].file_name);
        // Resetting the entry keeps a second call from freeing the name twice.
        parts[i].file_name = NULL;
        parts[i].type = KETL_AUDIO_TYPE_NONE;
    }
    return KETL_RETURN_OK;
}

// Reads the message file line by line and stops at the first part whose file is absent. It works
// on its own array, so a loaded message is not disturbed.
uint32_t KETL_CheckAudioMessages(uint32_t mode, const char *folder)
{
    char root[kPathSize];
    // The empty string keeps a NULL folder away from %s; the test below then rejects that call.
    int n = mode == KETL_AUDIO_SOUNDS
                ? snprintf(root, sizeof root, "%s", KETL_GetOnePathLocked(KETL_PATH_SOUNDS))
                : snprintf(root, sizeof root, "%s/%s", KETL_GetOnePathLocked(KETL_PATH_PROMPTS),
                           folder ? folder : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof root || (mode != KETL_AUDIO_SOUNDS && !folder))
        return KETL_RETURN_FAILED;
    KETL_LOG(SUP_LOG_INFO, ">>>Messages File: %s/%s", root, "messages.txt");
    FILE *file = open_messages(root);
    if (file == NULL)
        return KETL_RETURN_OPEN_FAILED;
    uint32_t ret = KETL_RETURN_OK;
    KETL_AUDIO_PART parts[KETL_AUDIO_MAX_PARTS];
    uint16_t number = 0;
    uint32_t got = KETL_RETURN_OK;
    while (ret == KETL_RETURN_OK && (got = KETL_GetNextLine(file, &number)) == KETL_RETURN_OK) {
        memset(parts, 0, sizeof parts);
        uint32_t count = 0;
        ret = message_from_line(file, mode, root, parts, &count);
        for (uint32_t i = 0; ret == KETL_RETURN_OK && i < count; ++i) {
            if (parts[i].type == KETL_AUDIO_TYPE_MISSING) {
                KETL_LOG(SUP_LOG_ERR, ">>>File: %s %s", root, parts[i].file_name);
                KETL_LOG(SUP_LOG_ERR, ">>>ERROR");
                ret = KETL_RETURN_MISSING_FILE;
            }
        }
        // Also needed when the line failed, since the parts read before the error own their names.
        KETL_FreeMessageBuffers(parts);
    }
    // Reaching the end of the file is the normal way out; any other result of KETL_GetNextLine is
    // passed on.
    if (ret == KETL_RETURN_OK && got != KETL_RETURN_END_OF_FILE)
        ret = got;
    KETL_LOG(SUP_LOG_INFO, ">>>End");
    if (fclose(file) != 0 && ret == KETL_RETURN_OK)
        ret = KETL_RETURN_CLOSE_FAILED;
    return ret;
}
}
