#include "stack_log.h"

#include "log_capture.h"

#include <algorithm>

namespace azurn_testing
{

void log_clear()
{
    log_capture::global().clear();
}

std::vector<std::string> log_lines(const std::string &tag)
{
    std::vector<std::string> lines;
    for (const auto &r : log_capture::global().records())
        if (r.tag == tag)
            lines.emplace_back(r.body.c_str());
    return lines;
}

size_t log_count()
{
    return log_capture::global().records().size();
}

bool logged(const std::string &tag, const std::string &text)
{
    const auto lines = log_lines(tag);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

} // namespace azurn_testing
