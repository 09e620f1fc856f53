/*
 * Keeps the trace, the hook and the answers in function-local statics, built at first use and
 * shared by the whole test program, so they last from one test to the next unless cleared.
 */
#include "trace_stubs.h"

#include <map>

namespace traceStubs
{

std::vector<std::string> &trace()
{
    static std::vector<std::string> calls;
    return calls;
}

std::function<void(const std::string &)> &onCall()
{
    static std::function<void(const std::string &)> hook;
    return hook;
}

bool &answer(const std::string &name)
{
    static std::map<std::string, bool> answers;
    // operator[] inserts false for a new name, and a map's references stay valid while other names
    // are added.
    return answers[name];
}

void called(const std::string &name)
{
    trace().push_back(name);
    if (onCall())
        onCall()(name);
}

} // namespace traceStubs
