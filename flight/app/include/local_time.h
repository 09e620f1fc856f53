/* The program's local time. glibc's environment and time-zone state are not thread-safe: the
 * behaviour thread changes TZ while the flight-log and picture threads format dates, so every
 * zone change and every local-time conversion goes through one lock. */
#pragma once

#include <stddef.h>
#include <time.h>

extern "C" {

/* Sets TZ to zone (unset when NULL) and applies it, under the zone lock. */
void APP_LocalTime_SetZone(const char *zone);

/* localtime_r under the zone lock. Returns out, or NULL when the time cannot be converted. */
struct tm *APP_LocalTime_Get(time_t when, struct tm *out);

/* strftime of the local time of when, under the zone lock (so %z and %Z match the zone the time
 * was converted in). Returns the length written, 0 when it does not fit or cannot be converted. */
size_t APP_LocalTime_Format(char *out, size_t size, const char *format, time_t when);
}
