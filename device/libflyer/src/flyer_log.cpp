/*
 * Defines the log cookie that FLYER_LOG() passes to qlog_log().
 */
#include "flyer_log.h"

QLOG_COOKIE_DEFINE(libflyer);
