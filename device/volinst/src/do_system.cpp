/*
 * Builds a shell command from a format, runs it and reduces the outcome to 0 or -1.
 */
#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>

#include "board_command.h"
#include "volinst/gpt.h"

extern "C" int do_system(const char *format, ...)
{
    char command[200];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(command, sizeof(command), format, args);
    va_end(args);
    // vsnprintf returns the length it needed, so 200 or more means the text was cut, and a cut
    // command must not run.
    if (len < 0 || len >= static_cast<int>(sizeof(command))) {
        printf("cmd too long %d\n", len);
        return -1;
    }
    int status = 0;
    // A command ended by a signal has no exit status and counts as -1.
    int code = flyer::run_shell(command, &status) != 0 ? -1
               : WIFEXITED(status)                     ? WEXITSTATUS(status)
                                                       : -1;
    printf("system(%s) -> %d\n", command, code);
    return code != 0 ? -1 : 0;
}
