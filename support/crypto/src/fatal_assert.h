/* A check that stays in release builds: a broken caller contract ends the process. */
#ifndef CRYPTO_FATAL_ASSERT_H
#define CRYPTO_FATAL_ASSERT_H

namespace crypto
{
[[noreturn]] void fatal_assert_failed(const char *expr, const char *file, int line,
                                      const char *func);
} // namespace crypto

#define CRYPTO_ASSERT(expr, text)                                                                  \
    ((expr) ? (void)0 : crypto::fatal_assert_failed(text, __FILE__, __LINE__, __func__))

#endif
