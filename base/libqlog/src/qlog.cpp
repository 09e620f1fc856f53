/*
 * Formats each message once, writes it to standard error and keeps it in a fixed ring of 1024
 * records that can be read back. The read-back functions count from the oldest record held and
 * share one mutex with the writer.
 */
#include "qlog/qlog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace
{

constexpr size_t history_size = 1024;

struct History {
    std::mutex lock;
    qlog_record records[history_size];
    size_t first = 0;
    size_t count = 0;
};

// Built on first use, so messages logged while other files' globals are being constructed still
// find a ready history.
History &history()
{
    static History h;
    return h;
}

void copy_text(char *out, size_t size, const char *in)
{
    // Leaves room for the terminating zero; size must be at least 1.
    size_t n = strnlen(in, size - 1);
    memcpy(out, in, n);
    out[n] = '\0';
}

} // namespace

extern "C" void qlog_vlog(int priority, struct qlog_cookie *cookie, const char *format,
                          va_list args)
{
    qlog_record rec{};
    rec.priority = priority;
    copy_text(rec.tag, sizeof rec.tag, cookie && cookie->tag ? cookie->tag : "");
    vsnprintf(rec.text, sizeof rec.text, format, args);

    // Straight to the descriptor: the error stream itself may be redirected into this log.
    char line[QLOG_TAG_MAX + QLOG_TEXT_MAX + 16];
    int n = snprintf(line, sizeof line, "<%d> %s: %s\n", priority, rec.tag, rec.text);
    if (n > 0) {
        // snprintf returns the length the full line would have had, so the count is limited to
        // what the buffer holds.
        ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(n, sizeof line - 1));
        (void)ignored;
    }

    History &h = history();
    // Locked only after the write, so with several threads the order in the history can differ
    // from that on standard error.
    std::lock_guard<std::mutex> guard(h.lock);
    // When the ring is full this slot is the oldest record: with first 5 and count 1024, (5 +
    // 1024) % 1024 is 5, and first then moves to 6.
    h.records[(h.first + h.count) % history_size] = rec;
    if (h.count < history_size)
        h.count++;
    else
        h.first = (h.first + 1) % history_size;
}

extern "C" void qlog_log(int priority, struct qlog_cookie *cookie, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qlog_vlog(priority, cookie, format, args);
    va_end(args);
}

extern "C" size_t qlog_record_count(void)
{
    History &h = history();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.count;
}

extern "C" int qlog_record_get(size_t index, struct qlog_record *out)
{
    History &h = history();
    std::lock_guard<std::mutex> guard(h.lock);
    if (index >= h.count || !out)
        return -ENOENT;
    *out = h.records[(h.first + index) % history_size];
    return 0;
}

extern "C" int qlog_record_logged(const char *text)
{
    History &h = history();
    std::lock_guard<std::mutex> guard(h.lock);
    for (size_t i = 0; i < h.count; i++)
        if (std::strcmp(h.records[(h.first + i) % history_size].text, text) == 0)
            return 1;
    return 0;
}

extern "C" void qlog_record_clear(void)
{
    History &h = history();
    std::lock_guard<std::mutex> guard(h.lock);
    // Resetting the indexes is enough: old contents stay in the array but can't be reached.
    h.first = 0;
    h.count = 0;
}
