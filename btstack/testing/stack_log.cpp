#include "stack_log.h"

#include "azurn_log.h"

namespace azurn_testing
{

void log_clear()
{
    testing_drivers::start_platform_threads();
    // A line an earlier case or step wrote is written again, not counted as its repeat.
    azurn_log_flush_repeats();
    testing_drivers::clear_log();
}

bool logged(const std::string &tag, const std::string &text)
{
    return testing_drivers::was_logged(tag, text);
}

} // namespace azurn_testing
