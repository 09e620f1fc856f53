// Reading the content of a numbered line: the TAB after the number, then fields.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace ketl
{
// Skips to just after the TAB; false at the end of the file or on a read error.
bool skip_to_tab(FILE *file);

struct Field {
    char *text; // heap, NUL-terminated; NULL when memory ran short
    size_t length;
    int end; // the character that ended it, or EOF
};
// Reads up to CR, LF, TAB, the end of the file, and ";" when it ends fields too; the buffer
// grows by step bytes.
Field read_field(FILE *file, bool semicolon_ends, size_t step);
} // namespace ketl
