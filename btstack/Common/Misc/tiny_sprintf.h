/* A bounded formatter for short texts: %d and %x of 16-bit values with an optional "0" flag and
 * width, %s, %c. The output is always zero-terminated and holds at most size - 2 characters. */
#pragma once

#include <stdarg.h>
#include <stddef.h>

extern "C" {
void tiny_sprintf(char *destination, size_t size, const char *format, ...);
void vtiny_sprintf(char *destination, size_t size, const char *format, va_list arguments);
}
