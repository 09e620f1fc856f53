#include "secure_wipe.h"

namespace crypto
{
void secure_wipe(void *p, std::size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--)
        *v++ = 0;
}
} // namespace crypto
