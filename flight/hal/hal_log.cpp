/*
 * Defines once the two log modules that other sources declare extern.
 */
#include "hal_log.h"

OZL_LOG_DYN_DEFINE(libHAL)
OZL_LOG_DYN_DEFINE(HAL)
