// Diagnostic printing on the standard streams, used before and beside the log.
#include "ozl/sup_system.h"

#include <cerrno>
#include <cstdio>

extern "C" int sup_system_diag_init(void)
{
    // Line buffering passes text on at each newline even into a pipe or a file, where stdout would
    // by default be fully buffered.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    return 0;
}

extern "C" int sup_system_diag_default(const char *format, va_list args)
{
    if (format == nullptr)
        return EINVAL;
    int n = std::vfprintf(stderr, format, args);
    // Pushes out a message that does not end in a newline, which line buffering would hold back.
    std::fflush(stderr);
    return n;
}

extern "C" int sup_system_diag(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = sup_system_diag_default(format, args);
    va_end(args);
    return n;
}

extern "C" int sup_system_diag_register_cb(void)
{
    return -EINVAL;
}

// Writes to stdout with no flush, so text without a newline may stay in the buffer until more
// output follows.
extern "C" int sup_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    return n;
}

extern "C" int printf_please_use_olog_or_sup_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    return n;
}

extern "C" const char *sup_system_getOSname(void)
{
    return "Posix";
}

extern "C" int sup_system_fs_init(void)
{
    return 0;
}
