#include "bt_sdp_trace.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTS_TRACE, BtS_RegisterTrace, BtS_Trace)
