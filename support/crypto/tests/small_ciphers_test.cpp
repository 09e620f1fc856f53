/*
 * These tests drive the TEA and XOR ciphers through the function pointers of their crypto_cipher
 * objects. Each factory returns the same object every time, so key and stream position are shared
 * between tests, and a test must call setkey before it encrypts. TEA works on 8-byte blocks and
 * pads a short tail, while the XOR cipher handles any length and remembers its place in the key
 * between calls.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "oracle.h"

namespace
{

// TEA's setkey insists on a key address divisible by 4, which a plain byte array does not
// guarantee.
struct alignas(4) Key16 {
    uint8_t bytes[16];
};

Key16 tea_key(uint32_t seed)
{
    Key16 k;
    Bytes r = random_bytes(16, seed);
    std::memcpy(k.bytes, r.data(), 16);
    return k;
}

// XTEA on the same block layout, to show the library's round is a different cipher.
void xtea_encrypt(const uint8_t key[16], uint8_t block[8])
{
    // Assembles the word byte by byte, so the result depends on neither the host's byte order nor
    // the pointer's alignment.
    auto le = [](const uint8_t *p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    uint32_t k[4] = {le(key), le(key + 4), le(key + 8), le(key + 12)};
    uint32_t v0 = le(block), v1 = le(block + 4), sum = 0;
    // Each pass updates both halves. The first uses sum before the constant is added and picks its
    // key word from the low two bits; the second uses the new sum and bits 11 and 12.
    for (int i = 0; i < 32; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
        sum += 0x9E3779B9u;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
    }
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(v0 >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(v1 >> (8 * i));
    }
}

TEST(TeaCipher, DescriptorAndKeyLength)
{
    crypto_cipher *c = cipher_tea_new();
    EXPECT_EQ(c, cipher_tea_new());
    EXPECT_STREQ(c->name, "TEA");
    Key16 k = tea_key(1);
    // One byte short of the 16-byte key must be refused.
    EXPECT_EQ(c->setkey(c, k.bytes, 15), -1);
    EXPECT_EQ(c->setkey(c, k.bytes, 16), 0);
    EXPECT_EQ(c->set_iv(c, k.bytes), 0);
}

TEST(TeaCipher, ShortTailIsPaddedAndRoundTrips)
{
    crypto_cipher *c = cipher_tea_new();
    Key16 k = tea_key(2);
    ASSERT_EQ(c->setkey(c, k.bytes, 16), 0);
    const Bytes plain = random_bytes(13, 3);
    Bytes enc(16, 0xee);
    // 13 bytes are one full block and a tail of 5, filled up with three zeros. The result is 16
    // bytes, so the output buffer must be larger than the input.
    EXPECT_EQ(c->encrypt(c, enc.data(), plain.data(), 13), 16);
    Bytes dec(16, 0xee);
    EXPECT_EQ(c->decrypt(c, dec.data(), enc.data(), 16), 16);
    // Decryption cannot tell padding from data: the three zeros come back as part of the
    // plaintext.
    Bytes expected = plain;
    expected.resize(16, 0);
    EXPECT_EQ(dec, expected);

    // Blocks are independent: the first block alone encrypts to the same bytes.
    Bytes first(8);
    EXPECT_EQ(c->encrypt(c, first.data(), plain.data(), 8), 8);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), enc.begin()));

    uint8_t out[8] = {};
    // Decryption takes whole blocks only: 7 bytes yield 0, and 15 yield 8 with the last 7 ignored.
    EXPECT_EQ(c->decrypt(c, out, enc.data(), 7), 0);
    EXPECT_EQ(c->encrypt(c, out, plain.data(), 0), 0);
    EXPECT_EQ(c->decrypt(c, dec.data(), enc.data(), 15), 8);
}

TEST(TeaCipher, RoundIsNotXtea)
{
    crypto_cipher *c = cipher_tea_new();
    for (uint32_t seed = 10; seed < 20; ++seed) {
        Key16 k = tea_key(seed);
        ASSERT_EQ(c->setkey(c, k.bytes, 16), 0);
        Bytes block = random_bytes(8, seed + 100);
        Bytes ours(8);
        c->encrypt(c, ours.data(), block.data(), 8);
        // xtea_encrypt overwrites block, so the library's result has to be taken first.
        xtea_encrypt(k.bytes, block.data());
        EXPECT_NE(ours, block);
    }
}

TEST(TeaCipherDeathTest, MisalignedKeyIsFatal)
{
    crypto_cipher *c = cipher_tea_new();
    // The aligned buffer makes buf + 1 certain to be misaligned, and 20 bytes leave room for a
    // 16-byte key there.
    alignas(4) uint8_t buf[20] = {};
    EXPECT_DEATH(c->setkey(c, buf + 1, 16), "\\(\\(\\(unsigned int\\)\\(key\\)&3\\)==0\\)");
}

TEST(XorCipher, StreamContinuesAcrossCallsAndRestartsWithTheKey)
{
    crypto_cipher *c = cipher_dummy_new();
    EXPECT_EQ(c, cipher_dummy_new());
    EXPECT_STREQ(c->name, "XCS");
    EXPECT_EQ(c->encrypt, c->decrypt);
    const uint8_t key[] = "k7";
    const uint8_t plain[3] = {0x10, 0x20, 0x30};

    // Length 0 means that the key is a C string and its length is found from the NUL, here two
    // bytes.
    ASSERT_EQ(c->setkey(c, key, 0), 0);
    uint8_t whole[3];
    EXPECT_EQ(c->encrypt(c, whole, plain, 3), 3);
    // The two key bytes repeat, so the third plaintext byte meets 'k' again.
    const uint8_t expected[3] = {0x10 ^ 'k', 0x20 ^ '7', 0x30 ^ 'k'};
    EXPECT_EQ(0, std::memcmp(whole, expected, 3));

    // Setting the key again returns the stream to its first byte; without it this run would start
    // at '7'.
    ASSERT_EQ(c->setkey(c, key, 0), 0);
    uint8_t split[3];
    EXPECT_EQ(c->encrypt(c, split, plain, 1), 1);
    // The first call used up 'k', so this one must go on with '7' to match the undivided result.
    EXPECT_EQ(c->encrypt(c, split + 1, plain + 1, 2), 2);
    EXPECT_EQ(0, std::memcmp(split, whole, 3));

    ASSERT_EQ(c->setkey(c, key, 0), 0);
    uint8_t back[3];
    EXPECT_EQ(c->decrypt(c, back, whole, 3), 3);
    EXPECT_EQ(0, std::memcmp(back, plain, 3));
}

TEST(XorCipher, KeyIsCopiedAndEmptyKeyRefused)
{
    crypto_cipher *c = cipher_dummy_new();
    EXPECT_EQ(c->setkey(c, reinterpret_cast<const uint8_t *>(""), 0), -1);
    uint8_t key[4] = {1, 2, 0, 4}; // an explicit length may include NUL bytes
    ASSERT_EQ(c->setkey(c, key, 4), 0);
    // Overwriting the caller's array shows that the cipher works from its own copy of the key.
    std::memset(key, 0xff, sizeof key);
    // Zero plaintext makes the output the key stream itself: 1, 2, 0, 4, then 1 as the key starts
    // over.
    const uint8_t plain[5] = {0, 0, 0, 0, 0};
    uint8_t out[5];
    EXPECT_EQ(c->encrypt(c, out, plain, 5), 5);
    const uint8_t expected[5] = {1, 2, 0, 4, 1};
    EXPECT_EQ(0, std::memcmp(out, expected, 5));
}

} // namespace
