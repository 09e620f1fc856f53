/* The two log modules of the hardware abstraction: "libHAL" for the library's own messages,
 * "HAL" for those about the whole cycle. */
#pragma once

#include "ozl/ozl_log.h"

OZL_LOG_DYN_EXTERN(libHAL);
OZL_LOG_DYN_EXTERN(HAL);

/* Messages that must pass whatever the module's level (fatal paths). */
#define HAL_LOG_ALWAYS(level, ...) sup_log_msg_nocolor_raw("libHAL", (level), __VA_ARGS__)
