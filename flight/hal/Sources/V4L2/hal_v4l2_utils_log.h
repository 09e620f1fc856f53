/* The form of every message of the V4L2 utilities: the operation and line first. */
#pragma once

#include "hal_log.h"

#define V4L2_LOG(level, format, ...)                                                               \
    OZL_LOG(libHAL, (level), "[HAL_v4l2_utils->%s():%d] " format, __func__,                        \
            __LINE__ __VA_OPT__(, ) __VA_ARGS__)

/* Notices written without the prefix. */
#define V4L2_NOTICE(format, ...) OZL_LOG(libHAL, 3, format __VA_OPT__(, ) __VA_ARGS__)
