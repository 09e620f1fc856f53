#include "secure_wipe.h"

#include <cstdint>

namespace
{
// Word stores, as many as alignment allows: a byte a store costs a key schedule's worth of
// instructions on the board.
using volatile_word [[gnu::may_alias]] = volatile std::uint32_t;
} // namespace

namespace crypto
{
void secure_wipe(void *p, std::size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    for (; n && reinterpret_cast<std::uintptr_t>(v) % sizeof(std::uint32_t); --n)
        *v++ = 0;
    volatile_word *w = reinterpret_cast<volatile_word *>(const_cast<unsigned char *>(v));
    for (; n >= sizeof(std::uint32_t); n -= sizeof(std::uint32_t))
        *w++ = 0;
    v = reinterpret_cast<volatile unsigned char *>(w);
    while (n--)
        *v++ = 0;
}
} // namespace crypto
