// Numbered lines of resource files and the paths of the resource folders.
#include "ketl/ketl_resource.h"

#include "board_file.h"
#include "ketl/ketl_mngt.h"
#include "ozl/ozl_assert.h"

#include <stdlib.h>
#include <string.h>

namespace
{
// Stops after the first CR or LF, so the LF of a CR LF pair is left for KETL_GetNextLine to pass
// over.
void skip_line(FILE *file)
{
    int c;
    do
        c = fgetc(file);
    while (c != EOF && c != '\r' && c != '\n');
}
} // namespace

extern "C" {

// A line counts as numbered only when "(" is its first character. On success the file stands just
// after ")"; *number is written in that case alone.
uint32_t KETL_GetNextLine(FILE *file, uint16_t *number)
{
    OZL_ASSERT(file != NULL && number != NULL);
    int c;
    for (;;) {
        c = fgetc(file);
        if (c == EOF)
            return ferror(file) ? KETL_RETURN_FAILED : KETL_RETURN_END_OF_FILE;
        if (c == '(')
            break;
        if (c != '\r' && c != '\n')
            skip_line(file);
    }
    uint32_t value = 0;
    int digits = 0;
    while ((c = fgetc(file)) != ')') {
        if (c == EOF)
            return KETL_RETURN_FAILED;
        if (c < '0' || c > '9')
            return KETL_RETURN_NOT_A_DIGIT;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // can't overflow 32 bits: 65535 passes, 65536 fails.
        if (value > UINT16_MAX)
            return KETL_RETURN_FAILED;
        ++digits;
    }
    if (digits == 0)
        return KETL_RETURN_FAILED;
    *number = static_cast<uint16_t>(value);
    return KETL_RETURN_OK;
}

uint32_t KETL_GetLine(FILE *file, uint16_t number)
{
    OZL_ASSERT(file != NULL);
    // On a result other than OK, the rewind starts the search at the first byte and clears the
    // error flag that the loop tests.
    if (KETL_SkipByteOrderMark(file) != KETL_RETURN_OK)
        rewind(file);
    for (;;) {
        uint16_t got = 0;
        uint32_t ret = KETL_GetNextLine(file, &got);
        if (ret == KETL_RETURN_OK && got == number)
            return KETL_RETURN_OK;
        // A bad number is skipped, but a failing file would be read for ever.
        if (ret == KETL_RETURN_FAILED && ferror(file))
            return KETL_RETURN_FAILED;
        // A number cut off by the end of the file gives KETL_RETURN_FAILED without a read error;
        // the next round then reports the end of the file here.
        if (ret != KETL_RETURN_OK && ret != KETL_RETURN_FAILED)
            return ret;
    }
}

uint32_t KETL_CheckPresenceFile(const char *path)
{
    char resolved[ketl::kBoardPathSize];
    if (path == NULL || !ketl::board_file(path, resolved))
        return KETL_RETURN_FAILED;
    FILE *file = fopen(resolved, "rb");
    if (file == NULL)
        return KETL_RETURN_OPEN_FAILED;
    return fclose(file) == 0 ? KETL_RETURN_OK : KETL_RETURN_CLOSE_FAILED;
}

// Finds the last place where the first n characters of needle occur: "abcabc" with "bc" and n 2
// gives offset 4. A needle shorter than n is refused, which keeps memcmp inside it.
const char *KETL_StrnStr(const char *str, const char *needle, uint32_t n)
{
    if (str == NULL || needle == NULL || n == 0 || strnlen(needle, n) < n)
        return NULL;
    size_t length = strlen(str);
    if (n > length)
        return NULL;
    for (size_t i = length - n + 1; i-- > 0;)
        if (memcmp(str + i, needle, n) == 0)
            return str + i;
    return NULL;
}

// On success the caller owns *out and must free it.
uint32_t KETL_LoadRootPath(char **out, const char *root, uint8_t language)
{
    OZL_ASSERT(out != NULL && *out == NULL);
    if (root == NULL)
        return KETL_RETURN_FAILED;
    const char *folder = NULL;
    if (language != KETL_NO_LANGUAGE) {
        char *text = NULL;
        uint32_t ret = KETL_GetLanguageText(language, &text);
        if (ret != KETL_RETURN_OK)
            return ret;
        if (text == NULL)
            return KETL_RETURN_FAILED;
        folder = text;
    }
    // The added 1s are for the slash and the NUL: "/Audio" and "fr" need 6 + 3 + 1 = 10 bytes.
    size_t size = strlen(root) + (folder ? strlen(folder) + 1 : 0) + 1;
    char *path = static_cast<char *>(malloc(size));
    if (path == NULL)
        return KETL_RETURN_NO_MEMORY;
    if (folder != NULL)
        snprintf(path, size, "%s/%s", root, folder);
    else
        snprintf(path, size, "%s", root);
    *out = path;
    return KETL_RETURN_OK;
}
}
