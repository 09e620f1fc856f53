/*
 * Counts repeated events by kind so that a caller can report the first at once and sum up the rest
 * later, periodically or at the end.
 */
#include "ozl/ozl_repeats.h"

#include <string.h>

#include "ozl/sup_time.h"

extern "C" {

void ozl_repeats_init(ozl_repeats *repeats, uint32_t kinds, int64_t period_us)
{
    memset(repeats, 0, sizeof *repeats);
    // At least one kind must exist, because ozl_repeats_count folds unknown kinds into the last
    // one.
    repeats->kinds = kinds == 0 ? 1 : kinds < OZL_REPEATS_KINDS ? kinds : OZL_REPEATS_KINDS;
    repeats->period_us = period_us;
    // Negative means no period is running; the next counted event starts one.
    repeats->since_us = -1;
}

int ozl_repeats_count(ozl_repeats *repeats, uint32_t kind)
{
    if (kind >= repeats->kinds)
        kind = repeats->kinds - 1;
    if (repeats->since_us < 0)
        repeats->since_us = sup_time_usec();
    return ++repeats->count[kind] == 1;
}

void ozl_repeats_sum_up_due(ozl_repeats *repeats, ozl_repeats_report report, void *context)
{
    if (repeats->since_us < 0 || sup_time_usec() - repeats->since_us < repeats->period_us)
        return;
    repeats->since_us = -1;
    for (uint32_t kind = 0; kind < repeats->kinds; kind++) {
        // A single event was already reported when counted, and an unchanged total is not
        // repeated. Totals run on: 5, then 3 more, reports 8.
        if (repeats->count[kind] > 1 && repeats->count[kind] != repeats->summed[kind])
            report(kind, repeats->count[kind], 0, context);
        repeats->summed[kind] = repeats->count[kind];
    }
}

void ozl_repeats_sum_up_at_end(ozl_repeats *repeats, ozl_repeats_report report, void *context)
{
    for (uint32_t kind = 0; kind < repeats->kinds; kind++)
        if (repeats->count[kind] > 1)
            report(kind, repeats->count[kind], 1, context);
    ozl_repeats_init(repeats, repeats->kinds, repeats->period_us);
}

} // extern "C"
