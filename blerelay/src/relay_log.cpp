/*
 * Defines the cookie whose address RELAY_LOG passes to qlog_log.
 */
#include "relay_log.h"

extern "C" {
QLOG_COOKIE_DEFINE(BLErelay);
}
