/*
 * Finds the program's own path, then walks the process's memory map and locks each range whose
 * line ends with that path. Failures are printed and never stop start-up: a bad line or a refused
 * lock moves on to the next range.
 */
#include "startup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ozl/sup_system.h"

#define PROGRAM_PATH_MAX 4096

namespace
{

/* Whether the map line (with its newline) names the program file itself. */
bool maps_program(const char *line, size_t length, const char *path, size_t path_length)
{
    // The length test comes first so that the subtraction below cannot wrap.
    if (length <= path_length || line[length - 1] != '\n')
        return false;
    return memcmp(line + length - 1 - path_length, path, path_length) == 0;
}

} // namespace

void STARTUP_Lock_Memory(void)
{
    /* The process's own files: never through the board root. */
    char path[PROGRAM_PATH_MAX + 1];
    // readlink adds no terminator, hence the spare byte in the array.
    ssize_t path_length = readlink("/proc/self/exe", path, PROGRAM_PATH_MAX);
    if (path_length < 0) {
        sup_printf("Fail to find tamber path: %s\n", strerror(errno));
        return;
    }
    path[path_length] = '\0';
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        sup_printf("Fail to open /proc/self/maps: %s\n", strerror(errno));
        return;
    }
    char *line = nullptr;
    size_t capacity = 0;
    // getline allocates and grows the one buffer, which is freed once after the loop.
    for (ssize_t length; (length = getline(&line, &capacity, maps)) > 0;) {
        if (!maps_program(line, static_cast<size_t>(length), path,
                          static_cast<size_t>(path_length)))
            continue;
        void *start;
        void *end;
        if (sscanf(line, "%p-%p", &start, &end) != 2) {
            sup_printf("Fail to parse map entry %s\n", line);
            continue;
        }
        size_t size = static_cast<size_t>(static_cast<char *>(end) - static_cast<char *>(start));
        if (mlock(start, size) == 0)
            sup_printf("Memory from %p to %p locked\n", start, end);
        else
            sup_printf("Fail to lock memory from %p to %p\n", start, end);
    }
    free(line);
    fclose(maps);
}
