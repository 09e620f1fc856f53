// floatmath's square root against the C library's sqrtf for every one of the 2^32 inputs: the
// inputs it leaves to the C library are counted, the others must give the same bits. Exit
// status 0 when they all do. On the board, where the program's sqrtf is floatmath's, the
// reference is the C library's own __real_sqrtf (and the run takes hours under qemu-arm).
#include <stdio.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "floatmath/float_sqrt.h"

#ifdef FLOATMATH_WRAPS_SQRTF
extern "C" float __real_sqrtf(float x);
#define library_sqrtf __real_sqrtf
#else
#define library_sqrtf std::sqrt
#endif

int main()
{
    uint64_t computed = 0, differing = 0;
    for (uint64_t i = 0; i <= UINT32_MAX; ++i) {
        const uint32_t bits = static_cast<uint32_t>(i);
        const float x = std::bit_cast<float>(bits);
        float root;
        if (!float_sqrt_positive(x, &root))
            continue;
        ++computed;
        const uint32_t expected = std::bit_cast<uint32_t>(library_sqrtf(x));
        if (std::bit_cast<uint32_t>(root) != expected && differing++ < 10)
            printf("input %08x: %08x, the C library %08x\n", bits, std::bit_cast<uint32_t>(root),
                   expected);
    }
    printf("%llu of 2^32 inputs computed, %llu differ from the C library, the other %llu left "
           "to it\n",
           static_cast<unsigned long long>(computed), static_cast<unsigned long long>(differing),
           static_cast<unsigned long long>((uint64_t{1} << 32) - computed));
    return differing == 0 ? 0 : 1;
}
