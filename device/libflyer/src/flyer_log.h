// The library's log module "libflyer".
#pragma once

#include "qlog/qlog.h"

QLOG_COOKIE_DECLARE(libflyer);

enum {
    FLYER_LOG_ERR = 3,
    FLYER_LOG_WARN = 4,
    FLYER_LOG_NOTICE = 5,
    FLYER_LOG_INFO = 6,
    FLYER_LOG_DEBUG = 7
};

// The cookie's name is spelled out here, so it must follow the module name declared above.
#define FLYER_LOG(prio, ...) qlog_log((prio), &__qlog_cookie_libflyer, __VA_ARGS__)
