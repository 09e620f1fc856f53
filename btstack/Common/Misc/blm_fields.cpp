/*
 * Splits comma-separated text into packed, null-terminated fields and reads a field as a yes/no
 * value.
 */
#include "blm_utility.h"

#include <stdlib.h>

namespace
{

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool line_end(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

// Quotes shield commas and are dropped: from "a,b" ,c it stores a,b and returns 6, the index of
// the stopping comma.
extern "C" uint32_t strfetch(const char *input, char **outCursor)
{
    char *out = *outCursor;
    char *start = out;
    bool quoted = false;
    uint32_t at = 0;
    while (blank(input[at]))
        at++;
    for (; input[at] != '\0' && !line_end(input[at]); at++) {
        const char c = input[at];
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            break;
        else
            *out++ = c;
    }
    while (out > start && (blank(out[-1]) || line_end(out[-1])))
        out--;
    *out++ = '\0';
    *outCursor = out;
    return at;
}

extern "C" int strtob(const char *text)
{
    if (strtol(text, nullptr, 10) != 0)
        return 1;
    // Only uppercase prefixes count: ONLY gives 1, on gives 0.
    return (text[0] == 'O' && text[1] == 'N') || (text[0] == 'T' && text[1] == 'R') ? 1 : 0;
}
