// What a shell command writes on its standard output (empty when it cannot start).
#pragma once

#include <cstdio>
#include <string>

namespace azurn_testing
{

inline std::string run_command(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, p))
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

} // namespace azurn_testing
