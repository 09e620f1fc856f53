/*
 * Maps print levels 0 to 5 through a table to log priorities; any other level logs an error and
 * its message is dropped.
 */
#include "startup.h"

#include "app_log.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(QXlibs);

int STARTUP_QX_Print(int level, const char *, const char *format, va_list args)
{
    static const int priorities[] = {2, 3, 4, 5, 7, 7};
    if (level < 0 || level > 5) {
        APP_LOG(MAIN, SUP_LOG_ERR, "QXlibs Print with unknown level !");
        return -1;
    }
    qlog_vlog(priorities[level], &__qlog_cookie_QXlibs, format, args);
    return -1;
}
