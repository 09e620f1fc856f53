/* The library's log tags: "POS" for the link and the data channels, "rt_post" for the remote
 * UI. Each is the library's own level, registered at load under its tag. */
#ifndef TQMX_LOG_H
#define TQMX_LOG_H

#include "ozl/ozl_log.h"

OZL_LOG_DYN_EXTERN(rt_post);

#endif
