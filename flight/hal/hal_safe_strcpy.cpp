/*
 * Copies a string into a buffer of known size, refusing overlaps and truncation, and returns 0 or
 * -1. Once destination and size have been accepted, a failure leaves an empty string; before that,
 * the destination is not touched.
 */
#include <stddef.h>

#include "hal_log.h"
#include "hal_sensor.h"

namespace
{

constexpr uint32_t max_capacity = 1024;

int fail(char *dest, const char *message)
{
    OZL_LOG(libHAL, 1, "%s", message);
    *dest = '\0';
    return -1;
}

} // namespace

extern "C" int HAL_safe_strcpy(char *dest, uint32_t dmax, const char *src)
{
    OZL_LOG(libHAL, 3, "HAL_safe_strcpy: N:%u, Src: '%s'", dmax, src != nullptr ? src : "(null)");
    if (dest == nullptr) {
        OZL_LOG(libHAL, 1, "Error: HAL_safe_strcpy() dest is null");
        return -1;
    }
    if (dmax == 0) {
        OZL_LOG(libHAL, 1, "Error: HAL_safe_strcpy: dmax is 0");
        return -1;
    }
    if (dmax > max_capacity) {
        OZL_LOG(libHAL, 1, "Error: HAL_safe_strcpy: dmax exceeds max");
        return -1;
    }
    if (src == nullptr)
        return fail(dest, "Error: HAL_safe_strcpy: src is null");
    if (dest == src) {
        OZL_LOG(libHAL, 3, "Warning: HAL_safe_strcpy: src and dest point to the same location");
        return 0;
    }
    /* The pointer that trails the other must never reach the start of the other string. */
    const char *limit = dest < src ? src : dest;
    char *d = dest;
    const char *s = src;
    // Each pass copies one byte, terminator included: with dmax 4, "abc" fits, while "abcd" runs
    // out and is emptied.
    for (uint32_t n = dmax; n > 0; n--) {
        // With dest two bytes before src, copying "abc" stops after two bytes, whereas "a" ends
        // before the limit and succeeds.
        if ((dest < src && d == limit) || (src < dest && s == limit))
            return fail(dest, "Error: HAL_safe_strcpy: overlapping objects");
        *d = *s;
        if (*d == '\0')
            return 0;
        d++;
        s++;
    }
    return fail(dest, "Error: HAL_safe_strcpy: not enough space for src");
}
