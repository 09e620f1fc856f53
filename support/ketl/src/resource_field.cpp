/*
 * Reads resource lines character by character: skip_to_tab moves past the line number, then
 * read_field gathers one field in a heap buffer that the caller frees.
 */
#include "resource_field.h"

#include <stdlib.h>

namespace ketl
{
bool skip_to_tab(FILE *file)
{
    int c;
    do
        c = fgetc(file);
    while (c != EOF && c != '\t');
    return c == '\t';
}

Field read_field(FILE *file, bool semicolon_ends, size_t step)
{
    Field f{NULL, 0, EOF};
    size_t size = 0;
    for (;;) {
        // Keeps room for one more character and the NUL: with step 127, the buffer grows to 254
        // bytes once 126 characters are stored.
        if (f.length + 1 >= size) {
            char *grown = static_cast<char *>(realloc(f.text, size + step));
            if (grown == NULL) {
                free(f.text);
                return Field{NULL, 0, EOF};
            }
            f.text = grown;
            size += step;
        }
        int c = fgetc(file);
        if (c == EOF || c == '\r' || c == '\n' || c == '\t' || (semicolon_ends && c == ';')) {
            f.end = c;
            break;
        }
        f.text[f.length++] = static_cast<char>(c);
    }
    f.text[f.length] = 0;
    return f;
}
} // namespace ketl
