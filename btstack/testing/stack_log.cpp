#include "stack_log.h"

namespace azurn_testing
{

void log_clear()
{
    testing_drivers::start_platform_threads();
    testing_drivers::clear_log();
}

bool logged(const std::string &tag, const std::string &text)
{
    return testing_drivers::was_logged(tag, text);
}

} // namespace azurn_testing
