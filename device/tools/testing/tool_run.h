// Running a tool in a test: its entry called in this process (so the test's device fakes serve
// it) or its program spawned, with the status and both standard streams.
#pragma once

#include <string>
#include <vector>

namespace tool_testing
{

struct Run {
    int status; // as a shell sees it (0..255), -1 when killed
    std::string out;
    std::string err;
};

using Entry = int (*)(int argc, char **argv);

// Calls entry with argv {name, args...} and input on its standard input; the option parser
// starts afresh.
Run run_here(Entry entry, const std::string &name, const std::vector<std::string> &args,
             const std::string &input = "");
// Spawns program with args, extra "NAME=value" environment entries and input on its standard
// input.
Run run_program(const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &env = {}, const std::string &input = "");

} // namespace tool_testing
