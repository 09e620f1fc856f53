/*
 * Serialises changes of the TZ variable and conversions to local time behind one mutex, so a
 * conversion made here cannot see a zone half changed. A null zone removes TZ, which returns the
 * process to the system's default zone.
 */
#include "local_time.h"

#include <pthread.h>
#include <stdlib.h>

namespace
{
pthread_mutex_t zone_lock = PTHREAD_MUTEX_INITIALIZER;

struct ZoneGuard {
    ZoneGuard() { pthread_mutex_lock(&zone_lock); }
    ~ZoneGuard() { pthread_mutex_unlock(&zone_lock); }
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;
};
} // namespace

extern "C" {

void APP_LocalTime_SetZone(const char *zone)
{
    ZoneGuard guard;
    if (zone != nullptr)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
    tzset();
}

struct tm *APP_LocalTime_Get(time_t when, struct tm *out)
{
    ZoneGuard guard;
    return localtime_r(&when, out);
}

size_t APP_LocalTime_Format(char *out, size_t size, const char *format, time_t when)
{
    if (out == nullptr || size == 0)
        return 0;
    ZoneGuard guard;
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) {
        out[0] = '\0';
        return 0;
    }
    size_t length = strftime(out, size, format, &local);
    // strftime leaves the buffer's contents undefined when the text does not fit.
    if (length == 0)
        out[0] = '\0';
    return length;
}
}
