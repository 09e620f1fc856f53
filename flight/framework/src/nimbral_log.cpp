/*
 * Defines the nimbral log cookie at namespace scope.
 */
#include "nimbral_log.h"

QLOG_COOKIE_DEFINE(nimbral);
