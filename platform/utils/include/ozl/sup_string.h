/* Bounded string copy, append and length. */
#ifndef OZL_SUP_STRING_H
#define OZL_SUP_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most size - 1 characters and terminates dst when size is not 0; returns
 * strlen(src), so a result of size or more means the copy was cut. */
size_t sup_strlcpy(char *dst, const char *src, size_t size);
/* Appends src to dst within a total of size bytes; returns the length it tried to create:
 * strnlen(dst, size) + strlen(src). */
size_t sup_strlcat(char *dst, const char *src, size_t size);
/* The length of s, at most max. */
size_t sup_strnlen(const char *s, size_t max);

#ifdef __cplusplus
}
#endif

#endif
