#include "common/vis2_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void vis2_fatal(const char *file, int line, const char *fmt, ...)
{
    char message[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);

    fputs(message, stdout);
    fflush(stdout);
    // The assertion report on standard error names the check, like a failed assert() would,
    // and holds even in builds where assert() is compiled out.
    fprintf(stderr, "%s:%d: Assertion failed: %s\n", file, line, message);
    abort();
}
