#include "floatmath/float_compare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Every pair of the edge values (zeros of both signs, subnormals, the extremes, infinities,
// NaNs of both signs and payloads), and many random bit patterns: the integer forms and the
// chosen ones answer as the operators.
TEST(FloatCompare, AnswersAsTheOperatorsForEveryPair)
{
    std::vector<float> values;
    for (uint32_t bits :
         {0x00000000u, 0x80000000u, 0x00000001u, 0x80000001u, 0x007fffffu, 0x807fffffu,
          0x00800000u, 0x80800000u, 0x3f800000u, 0xbf800000u, 0x3f800001u, 0xbf800001u,
          0x7f7fffffu, 0xff7fffffu, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u,
          0x7f800001u, 0xff800001u, 0x7fffffffu, 0xffffffffu, 0x34000000u, 0xb4000000u})
        values.push_back(std::bit_cast<float>(bits));
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i)
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
    for (float a : values) {
        for (float b : values) {
            SCOPED_TRACE(testing::Message() << std::hex << std::bit_cast<uint32_t>(a) << " "
                                            << std::bit_cast<uint32_t>(b));
            ASSERT_EQ(floatmath_less_bits(a, b) != 0, a < b);
            ASSERT_EQ(floatmath_less_equal_bits(a, b) != 0, a <= b);
            ASSERT_EQ(float_less(a, b) != 0, a < b);
            ASSERT_EQ(float_less_equal(a, b) != 0, a <= b);
            ASSERT_EQ(float_greater(a, b) != 0, a > b);
            ASSERT_EQ(float_greater_equal(a, b) != 0, a >= b);
        }
    }
}

} // namespace
