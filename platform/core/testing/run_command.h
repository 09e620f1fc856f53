// What a shell command writes on its standard output (empty when it cannot start), and, when
// asked, its wait status (-1 when it cannot start).
#pragma once

#include <cstdio>
#include <string>

namespace testing_board
{

inline std::string run_command(const std::string &command, int *status = nullptr)
{
    std::string out;
    int result = -1;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, p))
            out.append(chunk, n);
        result = pclose(p);
    }
    if (status != nullptr)
        *status = result;
    return out;
}

} // namespace testing_board
