// A fuzz target's folder for its whole run, made from a mkdtemp pattern and removed with what it
// holds when the process exits: a run ends by exit, a finding by _exit, which leaves the folder
// as the finding left it. "" when it cannot be made.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

inline std::string fuzz_run_folder(std::string pattern)
{
    static std::string made;
    if (!made.empty() || mkdtemp(pattern.data()) == nullptr)
        return {};
    made = pattern;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    return made;
}
