// Runs a Python script of the system's interpreter as a test oracle: the script gets the input
// file as its argument and answers on its standard output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace azurn_oracle
{

inline void write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The script's output, or nothing when the interpreter or one of the modules is missing.
inline std::optional<std::string> run(const std::string &modules, const std::string &script,
                                      const std::string &input)
{
    char dir[] = "/tmp/azurn-oracle-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return std::nullopt;
    const std::string base = dir;
    write_file(base + "/oracle.py", "import sys\nimport " + modules + "\n" + script);
    write_file(base + "/input", input);
    const std::string command =
        std::string(AZURN_ORACLE_PYTHON) + " " + base + "/oracle.py " + base + "/input 2>/dev/null";
    std::optional<std::string> out;
    if (FILE *p = popen(command.c_str(), "r")) {
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            text.append(buffer, n);
        if (pclose(p) == 0)
            out = text;
    }
    std::remove((base + "/oracle.py").c_str());
    std::remove((base + "/input").c_str());
    rmdir(dir);
    return out;
}

} // namespace azurn_oracle

#define AZURN_ORACLE_OR_SKIP(var, modules, script, input)                                          \
    const auto var##_answer = azurn_oracle::run(modules, script, input);                           \
    if (!var##_answer)                                                                             \
        GTEST_SKIP() << "python3 with " << (modules) << " is needed as the oracle";                \
    const std::string &var = *var##_answer
