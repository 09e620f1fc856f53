#include "instruction_count.h"

#include <stdio.h>
#include <stdlib.h>

/* Kept out of line and apart (never merged with another empty function): the counter finds
 * them by name. GCC's noipa says both; clang merges no functions and keeps a noinline one. */
#if defined(__clang__)
#define INSTRUCTION_COUNT_MARKER __attribute__((noinline))
#else
#define INSTRUCTION_COUNT_MARKER __attribute__((noipa))
#endif

INSTRUCTION_COUNT_MARKER void instruction_count_begin(void)
{
    __asm__ volatile("");
}

INSTRUCTION_COUNT_MARKER void instruction_count_end(void)
{
    __asm__ volatile("");
}

/* Where the libraries were loaded, for naming the counter's profile of code outside the
 * program: the process's memory map, copied at exit into $INSTRUCTION_COUNT_MAPS. */
__attribute__((destructor)) static void write_memory_map(void)
{
    const char *path = getenv("INSTRUCTION_COUNT_MAPS");
    if (!path)
        return;
    FILE *in = fopen("/proc/self/maps", "r");
    FILE *out = fopen(path, "w");
    char line[512];
    while (in && out && fgets(line, sizeof line, in))
        fputs(line, out);
    if (in)
        fclose(in);
    if (out)
        fclose(out);
}
