/*
 * Bounded string helpers whose results let a caller detect truncation.
 */
#include "ozl/sup_string.h"

#include <cstring>

extern "C" size_t sup_strnlen(const char *s, size_t max)
{
    const void *end = std::memchr(s, '\0', max);
    return end == nullptr ? max : static_cast<size_t>(static_cast<const char *>(end) - s);
}

extern "C" size_t sup_strlcpy(char *dst, const char *src, size_t size)
{
    const size_t length = std::strlen(src);
    // With size 0 nothing is written, and size - 1 cannot wrap. A result of size or more means
    // truncation.
    if (size != 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

extern "C" size_t sup_strlcat(char *dst, const char *src, size_t size)
{
    const size_t used = sup_strnlen(dst, size);
    // No terminator within size: dst stays untouched.
    if (used == size)
        return size + std::strlen(src);
    return used + sup_strlcpy(dst + used, src, size - used);
}
