/* The relay's log: one qlog cookie, tag "BLErelay". */
#pragma once

#include "qlog/qlog.h"

extern "C" {
QLOG_COOKIE_DECLARE(BLErelay);
}

enum {
    RELAY_LOG_ERROR = 3,
    RELAY_LOG_WARNING = 4,
    RELAY_LOG_NOTICE = 5,
    RELAY_LOG_INFO = 6,
    RELAY_LOG_DEBUG = 7,
};

#define RELAY_LOG(priority, ...) qlog_log(priority, &__qlog_cookie_BLErelay, __VA_ARGS__)
