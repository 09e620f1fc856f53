#include "stack_log.h"

#include <algorithm>

namespace azurn_testing
{

void log_clear()
{
    testing_drivers::start_platform_threads();
    testing_drivers::clear_log();
}

bool logged(const std::string &tag, const std::string &text)
{
    const auto lines = log_lines(tag);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

} // namespace azurn_testing
