#include "instruction_count.h"

#include <stdio.h>
#include <stdlib.h>

/* Kept out of line and apart (never merged with another empty function): the counter finds
 * them by name. */
__attribute__((noipa)) void instruction_count_begin(void)
{
    __asm__ volatile("");
}

__attribute__((noipa)) void instruction_count_end(void)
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
