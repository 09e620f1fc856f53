#pragma once

// Programming errors of the vision library (impossible configurations, unknown formats): the
// message goes to standard output, then the process stops as a failed assertion would.
[[noreturn]] __attribute__((visibility("hidden"))) void vis2_fatal(const char *file, int line,
                                                                   const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define VIS2_SOURCE __FILE_NAME__
#define VIS2_FATAL(...) vis2_fatal(__FILE_NAME__, __LINE__, __VA_ARGS__)
