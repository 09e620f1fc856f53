/* Logging library: one record per message, under the tag of a module cookie. */
#ifndef QLOG_QLOG_H
#define QLOG_QLOG_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A module's identity in the log. One cookie per module, named __qlog_cookie_<tag>. */
struct qlog_cookie {
    const char *tag;
};

#define QLOG_COOKIE_DECLARE(tag) extern struct qlog_cookie __qlog_cookie_##tag
#define QLOG_COOKIE_DEFINE(tag) struct qlog_cookie __qlog_cookie_##tag = {#tag}

/* Writes one record at the given priority (2 critical .. 7 debug). */
void qlog_log(int priority, struct qlog_cookie *cookie, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void qlog_vlog(int priority, struct qlog_cookie *cookie, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

/* Longest message text of a record, without its terminating zero. */
#define QLOG_TEXT_MAX 255
#define QLOG_TAG_MAX 31

/* A record as the library keeps it. */
struct qlog_record {
    int priority;
    char tag[QLOG_TAG_MAX + 1];
    char text[QLOG_TEXT_MAX + 1];
};

/* Read-back of the most recent records (the oldest are dropped when the history is full). */
size_t qlog_record_count(void);
/* Copies record index (0 the oldest held) into out: 0, or -ENOENT past the end. */
int qlog_record_get(size_t index, struct qlog_record *out);
void qlog_record_clear(void);
/* Whether a held record's text is exactly text. */
int qlog_record_logged(const char *text);

#ifdef __cplusplus
}
#endif

#endif
