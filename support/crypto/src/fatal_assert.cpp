/*
 * Prints the failed check with its place and function to stderr, then aborts the process.
 */
#include "fatal_assert.h"

#include <cstdio>
#include <cstdlib>

namespace crypto
{
void fatal_assert_failed(const char *expr, const char *file, int line, const char *func)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::abort();
}
} // namespace crypto
