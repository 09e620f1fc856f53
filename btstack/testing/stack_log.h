// The stack's log records as text lines, read from the captured kernel log device.
#pragma once

#include <string>
#include <vector>

namespace azurn_testing
{

// Starts capturing (once per process) and forgets what was logged so far.
void log_clear();
// Texts logged under tag since the last clear, in order.
std::vector<std::string> log_lines(const std::string &tag);
// Number of records logged since the last clear, under any tag.
size_t log_count();
bool logged(const std::string &tag, const std::string &text);

} // namespace azurn_testing
