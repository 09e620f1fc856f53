#include "floatmath/float_sqrt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

#ifdef FLOATMATH_WRAPS_SQRTF
// This program's sqrtf is floatmath's; the C library's own is the reference.
extern "C" float __real_sqrtf(float x);
float library_sqrt(float x)
{
    return __real_sqrtf(x);
}
#else
float library_sqrt(float x)
{
    return std::sqrt(x);
}
#endif

// Every float whose bits lie in [first, last] against the C library, stopping at the first
// difference. The assertions run at a difference only: millions of them would cost most of the
// time of the loop.
void expectRange(uint32_t first, uint32_t last)
{
    for (uint32_t bits = first;; ++bits) {
        const float x = std::bit_cast<float>(bits);
        float root = 0.0f;
        const int answered = float_sqrt_positive(x, &root);
        const uint32_t expected = std::bit_cast<uint32_t>(library_sqrt(x));
        if (answered != 1 || std::bit_cast<uint32_t>(root) != expected) {
            ASSERT_EQ(answered, 1) << std::hex << bits;
            ASSERT_EQ(std::bit_cast<uint32_t>(root), expected) << "input bits " << std::hex << bits;
        }
        if (bits == last)
            break;
    }
}

TEST(FloatSqrt, AnswersPositiveFiniteInputsOnlyAndExactRootsExactly)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x;
        int handled;
        float root;
    } cases[] = {
        {1.0f, 1, 1.0f},
        {4.0f, 1, 2.0f},
        {0.25f, 1, 0.5f},
        {2.25f, 1, 1.5f},
        {16777216.0f, 1, 4096.0f},
        {std::bit_cast<float>(0x00000001u), 1, std::bit_cast<float>(0x1a3504f3u)},
        {std::numeric_limits<float>::max(), 1, 1.8446743e19f},
        {0.0f, 0, 0.0f},
        {-0.0f, 0, 0.0f},
        {-1.0f, 0, 0.0f},
        {-std::numeric_limits<float>::denorm_min(), 0, 0.0f},
        {inf, 0, 0.0f},
        {-inf, 0, 0.0f},
        {nan, 0, 0.0f},
        {-nan, 0, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << std::bit_cast<uint32_t>(c.x));
        float root = -7.0f;
        EXPECT_EQ(float_sqrt_positive(c.x, &root), c.handled);
        EXPECT_EQ(std::bit_cast<uint32_t>(root),
                  std::bit_cast<uint32_t>(c.handled ? c.root : -7.0f));
    }
}

// The root's significand depends only on the input's significand and on whether its exponent
// is even or odd; the exponent only moves the result. So every float of one binade of each
// parity, of the lowest and the highest binade and every subnormal are every case there is.
TEST(FloatSqrt, EveryFloatOfAnEvenBinadeAsTheCLibrary)
{
    expectRange(0x3f800000u, 0x3fffffffu); // [1, 2)
}

TEST(FloatSqrt, EveryFloatOfAnOddBinadeAsTheCLibrary)
{
    expectRange(0x40000000u, 0x407fffffu); // [2, 4)
}

TEST(FloatSqrt, EverySubnormalAndTheLowestBinadeAsTheCLibrary)
{
    expectRange(0x00000001u, 0x00ffffffu);
}

TEST(FloatSqrt, TheHighestBinadeAsTheCLibrary)
{
    expectRange(0x7f000000u, 0x7f7fffffu);
}

#ifdef FLOATMATH_WRAPS_SQRTF
// The inputs left to the C library keep its results and its errno.
TEST(FloatSqrt, WrappedSqrtfKeepsTheCLibrarysSpecialCases)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[] = {0.0f,
                           -0.0f,
                           -1.0f,
                           -std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::max(),
                           inf,
                           -inf,
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::bit_cast<float>(0x7f800001u),
                           std::bit_cast<float>(0xffa00001u),
                           2.0f};
    for (float x : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << std::bit_cast<uint32_t>(x));
        volatile float input = x; // a call to sqrtf, not a value folded when compiling
        errno = 0;
        const float expected = __real_sqrtf(input);
        const int expectedErrno = errno;
        errno = 0;
        const float root = sqrtf(input);
        EXPECT_EQ(errno, expectedErrno);
        EXPECT_EQ(std::bit_cast<uint32_t>(root), std::bit_cast<uint32_t>(expected));
    }
}
#endif

} // namespace
