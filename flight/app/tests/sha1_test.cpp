/*
 * Checks the SHA-1 routines against known digests, feeding each message in several chunk sizes so
 * that updates which split or span blocks are covered too.
 */
#include "sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string hex_digest(const std::string &message, size_t chunk)
{
    sha1_context ctx;
    SHA1_Init(&ctx);
    for (size_t at = 0; at < message.size(); at += chunk)
        SHA1_Update(&ctx, message.data() + at, std::min(chunk, message.size() - at));
    // The digest lies inside ctx, so it is valid only while the context lives.
    uint8_t *digest = SHA1_Final(&ctx);
    EXPECT_EQ(digest, ctx.buffer);
    char hex[SHA1_HEX_SIZE];
    EXPECT_EQ(SHA1_To_Hex(digest, hex), 0);
    return hex;
}

TEST(Sha1, KnownDigests)
{
    // Padding takes at least 9 bytes: 55 + 9 = 64 just fills one block, 56 + 9 = 65 needs a
    // second. The empty message skips the update loop altogether.
    const std::pair<std::string, const char *> vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, // one block
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"}, // two blocks
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &[message, digest] : vectors)
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}})
            EXPECT_EQ(hex_digest(message, chunk), digest) << message.size() << "/" << chunk;
}

} // namespace
