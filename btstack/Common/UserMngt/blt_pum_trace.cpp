#include "blt_pum_trace.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BLT_PUM_TRACE, BLT_PUM_RegisterTrace, BLT_PUM_Trace)
