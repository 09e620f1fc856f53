/* Clears key material in a way the compiler may not drop as a dead store. */
#ifndef CRYPTO_SECURE_WIPE_H
#define CRYPTO_SECURE_WIPE_H

#include <cstddef>

namespace crypto
{
void secure_wipe(void *p, std::size_t n);
} // namespace crypto

#endif
