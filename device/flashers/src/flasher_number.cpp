/*
 * Converts a whole command-line word to an int through strtol, leaving *value alone on failure.
 */
#include "flasher_number.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool flasher_parse_int(const char *text, int *value)
{
    if (text == nullptr || *text == '\0')
        return false;
    // A bare "0x" is read as decimal, stops at the x and fails.
    bool hex = strlen(text) > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end = nullptr;
    errno = 0;
    long n = strtol(hex ? text + 2 : text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || end == (hex ? text + 2 : text) || n < INT_MIN || n > INT_MAX)
        return false;
    *value = static_cast<int>(n);
    return true;
}
