// The stack's log lines in tests, over the platform's captured log device.
#pragma once

#include "platform_threads.h"

#include <string>
#include <vector>

namespace azurn_testing
{

// Starts the platform (once per process) and forgets what was logged so far, the stack's
// windows of repeated lines included.
void log_clear();
// Texts logged under tag since the last clear, in order.
inline std::vector<std::string> log_lines(const std::string &tag)
{
    return testing_drivers::logged(tag);
}
// Whether exactly this text was logged under tag.
bool logged(const std::string &tag, const std::string &text);

} // namespace azurn_testing
