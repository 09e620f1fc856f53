/* Log tags of the text codecs (vCard, MIME, SMS, folder listings). */
#pragma once

#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

OZL_LOG_DYN_EXTERN(BT_MIME);
OZL_LOG_DYN_EXTERN(BT_OBEXXML);
OZL_LOG_DYN_EXTERN(BT_SMS);
OZL_LOG_DYN_EXTERN(rt_post);
