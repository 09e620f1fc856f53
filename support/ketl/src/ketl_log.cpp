/*
 * Holds the definition behind the KETL log tag that the header declares.
 */
#include "ketl_log.h"

OZL_LOG_DYN_DEFINE(KETL)
