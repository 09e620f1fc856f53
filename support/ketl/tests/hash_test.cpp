/*
 * Checks the 32-bit and 64-bit FNV functions against fixed digests. The start value is a
 * parameter, so a long input can be hashed in pieces by passing the digest of one piece as the
 * start of the next.
 */
#include "ketl/ketl_hash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(Fnv, PublishedVectors)
{
    struct Case {
        const char *text;
        uint32_t h32;
        uint64_t h64;
    } cases[] = {
        {"", 0x811C9DC5u, 0xCBF29CE484222325ull},
        {"a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
        {"foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t n = static_cast<uint32_t>(strlen(c.text));
        EXPECT_EQ(KETL_CHARSET_HashFNV32(KETL_FNV32_OFFSET_BASIS, c.text, n), c.h32);
        EXPECT_EQ(KETL_CHARSET_HashFNV64(KETL_FNV64_OFFSET_BASIS, c.text, n), c.h64);
    }
}

TEST(Fnv, ContinuesFromTheStartValue)
{
    // Hashing foo and then bar from that digest must give the value listed above for foobar.
    uint32_t first = KETL_CHARSET_HashFNV32(KETL_FNV32_OFFSET_BASIS, "foo", 3);
    EXPECT_EQ(KETL_CHARSET_HashFNV32(first, "bar", 3), 0xBF9CF968u);
    // A length of zero hands the start value back unchanged, whatever the pointer, so null is
    // accepted with it.
    EXPECT_EQ(KETL_CHARSET_HashFNV32(1234u, "x", 0), 1234u);
    EXPECT_EQ(KETL_CHARSET_HashFNV64(5678u, nullptr, 0), 5678u);
}
} // namespace
