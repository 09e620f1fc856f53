#include "tqmx_log.h"

// Hidden in the library: this "POS" level is the library's own, beside the platform's.
OZL_LOG_DYN_DEFINE(POS)
OZL_LOG_DYN_DEFINE(rt_post)
