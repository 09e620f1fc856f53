/*
 * Gives callers a record of empty functions until one is registered, sparing null tests.
 */
#include "blt_pum_task_stops.h"

#include "azurn_record.h"

extern "C" const BLT_PUM_TASK_STOPS BLT_PUM_IdleTaskStops = {[](uint16_t) {}, [] {}};

AZURN_RECORD_CALLS(BLT_PUM_TASK_STOPS, BLT_PUM_RegisterTaskStops, BLT_PUM_TaskStops,
                   BLT_PUM_IdleTaskStops)
