// Reads back what the engine logged under "nimbral", for the framework's tests.
#pragma once

#include <qlog/qlog.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct LoggedLine {
    int priority;
    std::string text;
    bool operator==(const LoggedLine &o) const { return priority == o.priority && text == o.text; }
};

inline std::vector<LoggedLine> nimbralLog()
{
    std::vector<LoggedLine> lines;
    qlog_record rec;
    for (size_t i = 0; qlog_record_get(i, &rec) == 0; i++)
        if (strcmp(rec.tag, "nimbral") == 0)
            lines.push_back({rec.priority, rec.text});
    return lines;
}

// How many lines of the given priority and text were logged.
inline long countLogged(int priority, const std::string &text)
{
    auto lines = nimbralLog();
    return std::count(lines.begin(), lines.end(), LoggedLine{priority, text});
}
