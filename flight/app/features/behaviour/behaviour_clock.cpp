/* The system clock from the phone: a date message and a time message with its zone make one
 * setting. The phone is answered with the drone's clock as it then is. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "app_log.h"
#include "behaviour_outside.h"
#include "behaviour_reach.h"
#include "local_time.h"
#include "ozl/sup_date.h"

// Zero cannot serve as the mark, being a valid tm_hour (midnight) and a valid tm_year (1900).
#define UNSET (-1)
#define DEFAULT_YEAR 114 /* 2014 */

namespace
{

/* "+0130" as minutes (90); false when the rest is not one whole decimal number. */
bool zone_minutes(const char *rest, int32_t *minutes)
{
    if (rest == nullptr || *rest == '\0')
        return false;
    char *end = nullptr;
    // strtol reports overflow through errno only and does not clear it on success.
    errno = 0;
    // Read as one number, so 40 comes off per hour: 130 - 40 = 90, and -330 + 120 = -210.
    long hhmm = strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || errno != 0 || hhmm < -2400 || hhmm > 2400)
        return false;
    *minutes = static_cast<int32_t>(hhmm - 40 * (hhmm / 100));
    return true;
}

void apply(BEHAVIOUR_kept_t &kept, COMMANDS_context_t *commands)
{
    int32_t offset = kept.clock_offset_minutes;
    int32_t magnitude = offset < 0 ? -offset : offset;
    char zone[16];
    // The sign is reversed, as POSIX zone strings count west as positive: 90 minutes give
    // UTC-01:30.
    snprintf(zone, sizeof zone, "UTC%c%02d:%02d", offset <= 0 ? '+' : '-', magnitude / 60,
             magnitude % 60);
    // Set before mktime, which reads the fields as local time.
    APP_LocalTime_SetZone(zone);
    kept.clock.tm_isdst = 0;
    time_t when = mktime(&kept.clock);
    struct timeval now = {when, 0};
    if (BEHAVIOUR_Outside()->set_clock(&now) != 0) {
        APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_ERR, "Cannot set the clock (%s)", strerror(errno));
        // The phone must hear the clock as it is, not the time that was refused.
        when = sup_time_date();
    }
    char text[32];
    if (commands != nullptr && APP_LocalTime_Format(text, sizeof text, "%F", when) > 0)
        BEHAVIOUR_Links().COMMANDS_Common_CommonSendCurrentDate(commands, text);
    if (commands != nullptr && APP_LocalTime_Format(text, sizeof text, "T%H%M%S%z", when) > 0)
        BEHAVIOUR_Links().COMMANDS_Common_CommonSendCurrentTime(commands, text);
    // Both halves are needed again before the next setting.
    kept.clock.tm_year = UNSET;
    kept.clock.tm_hour = UNSET;
}

} // namespace

extern "C" {

void BEHAVIOUR_Set_Date_Time(BEHAVIOUR_context_t *context, const char *date, const char *time,
                             COMMANDS_context_t *commands)
{
    BEHAVIOUR_kept_t &kept = context->kept;
    if (date != nullptr) {
        strptime(date, "%Y-%m-%d", &kept.clock);
        // A date that yields no year falls back to 2014.
        if (kept.clock.tm_year == UNSET)
            kept.clock.tm_year = DEFAULT_YEAR;
    }
    if (time != nullptr) {
        const char *rest = strptime(time, "T%H%M%S", &kept.clock);
        kept.clock_offset_minutes = 0;
        // Without a readable hour the time becomes midnight at offset 0.
        if (kept.clock.tm_hour == UNSET)
            kept.clock.tm_hour = 0;
        else
            zone_minutes(rest, &kept.clock_offset_minutes);
    }
    // The messages may come in either order; the second one triggers the setting.
    if (kept.clock.tm_year != UNSET && kept.clock.tm_hour != UNSET)
        apply(kept, commands);
}

} // extern "C"
