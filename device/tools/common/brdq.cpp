/*
 * Reads the first line of a board description file and accepts it only when a number runs up to
 * its newline or end; base 0 makes 0x10 and 16 equal.
 */
#include "brdq.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ozl/ozl_board.h"

int brdq_read_int(const char *name, int *value)
{
    std::string path = ozl::board_path(std::string(BRDQ_ROOT) + name);
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return -errno;
    char line[32] = {};
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    char *end = nullptr;
    long n = read ? strtol(line, &end, 0) : 0;
    if (!read || end == line || (*end != '\0' && *end != '\n'))
        return -EINVAL;
    *value = static_cast<int>(n);
    return 0;
}
