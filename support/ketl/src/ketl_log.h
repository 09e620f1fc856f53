// The library's log tag "KETL" and its level, registered when the library is loaded.
#pragma once

#include "ozl/ozl_log.h"

OZL_LOG_DYN_EXTERN(KETL);

#define KETL_LOG(level, ...) OZL_LOG_COLOR(KETL, (level), 0, __VA_ARGS__)
