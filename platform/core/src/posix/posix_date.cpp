/*
 * Gives the date in whole seconds, from the time source or time().
 */
#include "ozl/sup_date.h"

#include "common/time_source.h"

extern "C" time_t sup_time_date(void)
{
    int64_t date_us;
    if (!ozl_time_source_date_us(date_us))
        return time(nullptr);
    return static_cast<time_t>(date_us / 1000000);
}
