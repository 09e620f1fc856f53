/*
 * Provides the idle trace record, whose empty functions let callers trace without a null test.
 */
#include "bt_sdp_trace.h"

#include "azurn_record.h"

extern "C" const BTS_TRACE BtS_IdleTrace = {
    [](uint8_t, uint8_t, const uint8_t *, uint16_t, const uint8_t *, uint16_t) {},
    [](uint8_t, uint8_t, const uint16_t *, uint16_t, uint16_t) {},
};

AZURN_RECORD_CALLS(BTS_TRACE, BtS_RegisterTrace, BtS_Trace, BtS_IdleTrace)
