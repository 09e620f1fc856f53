#include "azurn_log.h"

// The HCI core's timer failures have a tag of their own, beside the stack's 34.
OZL_LOG_DYN_DEFINE(BT_TIMER)
