/* Log tags of the stack, each with its run-time level (3 at start). */
#pragma once

#include "ozl/ozl_log.h"

OZL_LOG_DYN_EXTERN(BT_LOG);
OZL_LOG_DYN_EXTERN(BT_BUFFER);
OZL_LOG_DYN_EXTERN(BT_BUF);
OZL_LOG_DYN_EXTERN(BT_FMGT);
OZL_LOG_DYN_EXTERN(BT_FILE);

/* Colours of the stack's coloured records. */
#define AZURN_LOG_RED 0xFF0000u
#define AZURN_LOG_GREEN 0x00FF00u
