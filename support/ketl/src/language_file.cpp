// Reading the language description files and checking the prompt folders.
#include "board_file.h"
#include "language_table.h"

#include "ketl/ketl_audio.h"
#include "ketl/ketl_files.h"
#include "ketl_log.h"
#include "ozl/sup_dirs.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
constexpr size_t kLineSize = 128;
constexpr size_t kEntryPathSize = 255;

enum class Line { kRead, kEnd, kError };

// One line into buf: ends at CR, LF or ";", which stay in the line. Empty lines and comments
// are skipped; a line without its end (end of file, or no room left) is not a line.
Line next_line(FILE *file, char (&buf)[kLineSize], size_t *length)
{
    for (;;) {
        int c = fgetc(file);
        if (c == EOF)
            return Line::kEnd;
        if (c == '\r' || c == '\n')
            continue;
        if (c == ';') {
            do
                c = fgetc(file);
            while (c != EOF && c != '\r' && c != '\n');
            if (c == EOF)
                return Line::kEnd;
            continue;
        }
        // buf gets no terminator, so the callers work with the length alone.
        size_t n = 0;
        buf[n++] = static_cast<char>(c);
        for (;;) {
            c = fgetc(file);
            if (c == EOF)
                return Line::kEnd;
            // The test comes after the read, so a line of exactly 128 bytes, ending character
            // included, still fits; one byte more is an error.
            if (n == kLineSize) {
                KETL_LOG(SUP_LOG_ERR, "KETL error: language line longer than %u bytes",
                         static_cast<unsigned>(kLineSize));
                return Line::kError;
            }
            buf[n++] = static_cast<char>(c);
            if (c == '\r' || c == '\n' || c == ';')
                break;
        }
        *length = n;
        return Line::kRead;
    }
}

// Starts a new language for a header line. In "[LANGUAGE]" the closing bracket is at index 9, and
// 9 - 1 gives the 8 letters of the name; testing that length first keeps memcmp inside the line.
// Text after the bracket is ignored.
uint32_t section_line(const char *line, size_t length, bool *in_section)
{
    const char *close = static_cast<const char *>(memchr(line, ']', length));
    if (close == NULL || static_cast<size_t>(close - line - 1) != strlen("LANGUAGE") ||
        memcmp(line + 1, "LANGUAGE", strlen("LANGUAGE")) != 0)
        return KETL_RETURN_FAILED;
    if (!ketl::append_language()) {
        KETL_LOG(SUP_LOG_ERR, "KETL error: more than %u languages", KETL_MAX_LANGUAGES);
        return KETL_RETURN_FAILED;
    }
    *in_section = true;
    return KETL_RETURN_OK;
}

// For "AB=fr" and a line feed, length is 6 and key_length 2, so the value has 6 - 2 - 2 = 2 bytes.
// The ending character comes after the "=", so the subtraction cannot go below zero.
uint32_t parameter_line(const char *line, size_t length)
{
    const char *equal = static_cast<const char *>(memchr(line, '=', length));
    if (equal == NULL)
        return KETL_RETURN_FAILED;
    size_t key_length = static_cast<size_t>(equal - line);
    for (uint32_t key = 0; key < KETL_LANG_NB_PARAMS; ++key) {
        // Comparing lengths first keeps a key that is only the beginning of another from matching.
        if (strlen(cLangFileStrParams[key]) == key_length &&
            memcmp(line, cLangFileStrParams[key], key_length) == 0) {
            // The value runs to the character that ended the line.
            ketl::set_language_value(key, equal + 1, length - key_length - 2);
            return KETL_RETURN_OK;
        }
    }
    return KETL_RETURN_FAILED;
}

// Parses lines until the end of the file or the first one that is refused. A parameter ahead of
// the first header, an unknown key or a line that starts with any other character fails the file.
uint32_t read_language_file(FILE *file)
{
    char line[kLineSize];
    size_t length = 0;
    bool in_section = false;
    for (;;) {
        Line got = next_line(file, line, &length);
        if (got == Line::kEnd)
            return KETL_RETURN_OK;
        if (got == Line::kError)
            return KETL_RETURN_FAILED;
        uint32_t ret = KETL_RETURN_FAILED;
        if (line[0] == '[')
            ret = section_line(line, length, &in_section);
        else if (line[0] >= 'A' && line[0] <= 'Z' && in_section)
            ret = parameter_line(line, length);
        if (ret != KETL_RETURN_OK)
            return ret;
    }
}

bool entry_path(const char *folder, const char *name, char (&out)[ketl::kBoardPathSize])
{
    char board[kEntryPathSize];
    int n = snprintf(board, sizeof board, "%s/%s", folder, name);
    // A name that snprintf had to cut is refused before board_file gets it.
    return n >= 0 && static_cast<size_t>(n) < sizeof board && ketl::board_file(board, out);
}

uint32_t load_file(const char *path)
{
    KETL_LOG(SUP_LOG_INFO, "language file: %s", path);
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return KETL_RETURN_OPEN_FAILED;
    KETL_SkipByteOrderMark(file);
    uint32_t ret = read_language_file(file);
    // A failed close replaces the result of reading, even an error.
    if (fclose(file) != 0)
        ret = KETL_RETURN_CLOSE_FAILED;
    return ret;
}
} // namespace

extern "C" {

// Leaves the file positioned after a byte order mark, or at its start when there is none. UTF-32
// and UTF-16 marks are passed over with a warning, but the text is not converted. A file shorter
// than four bytes gives KETL_RETURN_FAILED.
uint32_t KETL_SkipByteOrderMark(FILE *file)
{
    if (file == NULL)
        return KETL_RETURN_FAILED;
    uint8_t b[4];
    if (fseek(file, 0, SEEK_SET) != 0 || fread(b, 1, sizeof b, file) != sizeof b)
        return KETL_RETURN_FAILED;
    long position = 0;
    // The four-byte marks are tested before the two-byte ones, because FF FE 00 00 also begins
    // with the UTF-16 mark FF FE.
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        position = 3;
    } else if ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
               (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)) {
        KETL_LOG(SUP_LOG_WARN, "UTF32 file type, should be UTF8");
        position = 4;
    } else if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) {
        KETL_LOG(SUP_LOG_WARN, "UTF16 file type, should be UTF8");
        position = 2;
    }
    return fseek(file, position, SEEK_SET) == 0 ? KETL_RETURN_OK : KETL_RETURN_FAILED;
}

uint32_t KETL_LoadAllLanguages(void)
{
    const char *folder = KETL_GetOnePathLocked(KETL_PATH_LANGUAGES);
    char path[ketl::kBoardPathSize];
    // path holds the folder only for opendir; the loop then reuses it for the entries.
    DIR *dir = ketl::board_file(folder, path) ? opendir(path) : NULL;
    if (dir == NULL) {
        KETL_LOG(SUP_LOG_ERR, "KETL error : [%s] not found", folder);
        return KETL_RETURN_FOLDER_OPEN_FAILED;
    }
    uint32_t ret = KETL_RETURN_OK;
    while (struct dirent *entry = readdir(dir)) {
        struct stat st;
        // stat follows links, so a link to a file is loaded too. An entry whose path cannot be
        // built or examined is skipped.
        if (!entry_path(folder, entry->d_name, path) || stat(path, &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        ret = load_file(path);
    }
    if (closedir(dir) != 0)
        return KETL_RETURN_FOLDER_CLOSE_FAILED;
    if (ret == KETL_RETURN_OK)
        KETL_BuildSpecificLanguageTable();
    return ret;
}

// Checks the audio messages of the language folders and stops at the first failure. With
// delete_flag set, the folder that failed is deleted as a tree, but its error code is still
// returned, so one call removes at most one folder.
uint32_t KETL_CheckLanguages(uint8_t, uint8_t delete_flag)
{
    const char *folder = KETL_GetOnePathLocked(KETL_PATH_PROMPTS);
    KETL_LOG(SUP_LOG_INFO, "KETL Checking Languages: %s", folder);
    char path[ketl::kBoardPathSize];
    uint8_t exists = 0;
    // KETL_FileExistFolder succeeds for a missing folder and reports it through exists, so both
    // have to be tested.
    if (!ketl::board_file(folder, path) || KETL_FileExistFolder(path, &exists) != 0 || !exists) {
        KETL_LOG(SUP_LOG_ERR, "KETL error: [%s] not found", folder);
        return KETL_RETURN_FAILED;
    }
    DIR *dir = opendir(path);
    if (dir == NULL)
        return KETL_RETURN_FOLDER_OPEN_FAILED;
    uint32_t ret = KETL_RETURN_OK;
    while (ret == KETL_RETURN_OK) {
        struct dirent *entry = readdir(dir);
        if (entry == NULL)
            break;
        struct stat st;
        if (!entry_path(folder, entry->d_name, path)) {
            ret = KETL_RETURN_FAILED;
        } else if (stat(path, &st) != 0) {
            KETL_LOG(SUP_LOG_ERR, "KETL error: stat [%s] -> %d", entry->d_name, errno);
            ret = KETL_RETURN_FAILED;
        } else if (S_ISDIR(st.st_mode) && sup_is_subdirectory(entry->d_name)) {
            KETL_LOG(SUP_LOG_INFO, ">>>Folder: %s", entry->d_name);
            ret = KETL_CheckAudioMessages(KETL_AUDIO_PROMPTS, entry->d_name);
            // path still holds what entry_path built for this entry, so the deletion is limited to
            // the folder just checked.
            if (ret != KETL_RETURN_OK && delete_flag)
                KETL_FileDeleteTree(path);
        }
    }
    closedir(dir);
    return ret;
}
}
