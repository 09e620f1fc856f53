/*
 * Supplies an empty trace function, so frames can be handed over with nothing registered.
 */
#include "blt_pum_trace.h"

#include "azurn_record.h"

extern "C" const BLT_PUM_TRACE BLT_PUM_IdleTrace = {[](uint8_t, const uint16_t *, uint16_t) {}};

AZURN_RECORD_CALLS(BLT_PUM_TRACE, BLT_PUM_RegisterTrace, BLT_PUM_Trace, BLT_PUM_IdleTrace)
