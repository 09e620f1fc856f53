// The flight engine's log module: every message of the engine goes under the tag "nimbral".
#pragma once

#include <qlog/qlog.h>
#include <syslog.h>

QLOG_COOKIE_DECLARE(nimbral);

#define NIMBRAL_LOG(priority, ...) qlog_log(priority, &__qlog_cookie_nimbral, __VA_ARGS__)
