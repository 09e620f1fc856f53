/*
 * Tests the AES-CBC cipher through the function pointers of its descriptor, against published
 * vectors, an oracle, the openssl command and its own self-test. The descriptor is a single static
 * object, so the key and chaining value set by one call stay in force for the next, even across
 * tests. Each case therefore sets what it depends on, mostly through the cbc helper, which runs
 * one whole message from a fresh key and iv. The remaining cases drive the descriptor directly to
 * check split calls, partial blocks, refused keys and a null buffer.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "oracle.h"

namespace
{

// Accepts whole blocks only, as it expects the cipher to report the full input size. The key stays
// set in the shared descriptor afterwards, while the chaining value has moved on with the data.
Bytes cbc(bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in)
{
    crypto_cipher *c = cipher_aes_new();
    EXPECT_EQ(c->setkey(c, key.data(), static_cast<int>(key.size())), 0);
    EXPECT_EQ(c->set_iv(c, iv.data()), 0);
    Bytes out(in.size());
    auto slot = encrypt ? c->encrypt : c->decrypt;
    EXPECT_EQ(slot(c, out.data(), in.data(), static_cast<int>(in.size())),
              static_cast<int>(in.size()));
    return out;
}

TEST(AesCipher, DescriptorIsOneStaticObjectWithItsSlots)
{
    crypto_cipher *c = cipher_aes_new();
    EXPECT_EQ(c, cipher_aes_new());
    EXPECT_STREQ(c->name, "AES");
    EXPECT_EQ(c->setkey, &cipher_aes_setkey);
    EXPECT_EQ(c->set_iv, &cipher_aes_set_iv);
    EXPECT_EQ(c->encrypt, &cipher_aes_encrypt);
    EXPECT_EQ(c->decrypt, &cipher_aes_decrypt);
    // The OR is zero only if all three reserved slots are.
    EXPECT_EQ(c->reserved[0] | c->reserved[1] | c->reserved[2], 0u);
    EXPECT_EQ(c->release, nullptr);
}

// FIPS-197 appendix C: one block under a zero chaining value is the plain block cipher.
TEST(AesCipher, BlockFunctionMatchesPublishedExamples)
{
    struct Case {
        int key_len;
        const char *ciphertext;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    const Bytes zero_iv(16, 0);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.key_len);
        Bytes key(static_cast<std::size_t>(tc.key_len));
        // The key is the byte sequence 00 01 02 and so on, up to the length under test.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(cbc(true, key, zero_iv, plain), from_hex(tc.ciphertext));
        EXPECT_EQ(cbc(false, key, zero_iv, from_hex(tc.ciphertext)), plain);
    }
}

// NIST SP 800-38A F.2.1 and F.2.2.
TEST(AesCipher, CbcMatchesPublishedExample)
{
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain =
        from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher =
        from_hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    EXPECT_EQ(cbc(true, key, iv, plain), cipher);
    EXPECT_EQ(cbc(false, key, iv, cipher), plain);
}

TEST(AesCipher, CbcAgreesWithOracleOnRandomData)
{
    // The seed advances at each draw, so no two of the 12 combinations share a key, iv or text
    // seed.
    uint32_t seed = 1;
    for (std::size_t key_len : {16u, 24u, 32u}) {
        for (std::size_t blocks : {1u, 2u, 7u, 64u}) {
            SCOPED_TRACE(testing::Message() << key_len << " " << blocks);
            const Bytes key = random_bytes(key_len, seed++);
            const Bytes iv = random_bytes(16, seed++);
            const Bytes plain = random_bytes(16 * blocks, seed++);
            const Bytes expected = oracle::aes_cbc(key, iv, plain, true);
            EXPECT_EQ(cbc(true, key, iv, plain), expected);
            // Decrypts the oracle's ciphertext and not the cipher's own, so that matching errors
            // in both directions cannot cancel out.
            EXPECT_EQ(cbc(false, key, iv, expected), plain);
        }
    }
}

std::string hex_of(const Bytes &b)
{
    std::string s;
    // Room for two digits and the terminator that snprintf adds.
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

// The command-line tool as a second, separate view of the same oracle.
TEST(AesCipher, CbcAgreesWithCommandLineTool)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    const Bytes key = random_bytes(32, 21), iv = random_bytes(16, 22);
    const Bytes plain = random_bytes(16 * 9, 23);
    std::string path = testing::TempDir() + "aes_cbc_XXXXXX";
    // mkstemp replaces the X characters inside path itself, so the command and unlink below use
    // the real name.
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    close(fd);
    // The cipher adds no padding, so the tool must not either; otherwise its output would be one
    // block longer.
    const std::string cmd =
        "openssl enc -aes-256-cbc -nopad -K " + hex_of(key) + " -iv " + hex_of(iv) + " -in " + path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The spare 16 bytes let an unexpected extra block show up as a size mismatch: 144 bytes are
    // due, 160 fit.
    Bytes expected(plain.size() + 16);
    expected.resize(std::fread(expected.data(), 1, expected.size(), p));
    // Waits for the tool to end before its input file is removed.
    EXPECT_EQ(pclose(p), 0);
    unlink(path.c_str());
    EXPECT_EQ(cbc(true, key, iv, plain), expected);
}

TEST(AesCipher, ConsecutiveCallsContinueOneStreamAndDecryptInPlace)
{
    const Bytes key = random_bytes(32, 7), iv = random_bytes(16, 8);
    const Bytes plain = random_bytes(48, 9);
    const Bytes whole = cbc(true, key, iv, plain);

    crypto_cipher *c = cipher_aes_new();
    // The chaining value may be set before the key.
    ASSERT_EQ(c->set_iv(c, iv.data()), 0);
    ASSERT_EQ(c->setkey(c, key.data(), 32), 0);
    Bytes split(48);
    // The second call sets no iv, so it matches only if the cipher kept the last ciphertext block
    // of the first.
    EXPECT_EQ(c->encrypt(c, split.data(), plain.data(), 16), 16);
    EXPECT_EQ(c->encrypt(c, split.data() + 16, plain.data() + 16, 32), 32);
    EXPECT_EQ(split, whole);

    // Encryption moved the chaining value, so it has to go back to the start; the key is still in
    // place.
    c->set_iv(c, iv.data());
    Bytes buf = whole;
    // In CBC, decrypting a block needs the previous ciphertext block, which working in place
    // overwrites, so the cipher has to save it first.
    EXPECT_EQ(c->decrypt(c, buf.data(), buf.data(), 16), 16);
    EXPECT_EQ(c->decrypt(c, buf.data() + 16, buf.data() + 16, 32), 32);
    EXPECT_EQ(buf, plain);
}

// A length that is not a multiple of the block stops at the last whole block: the buffers are
// exactly the length, so a sanitized build catches any access past them.
TEST(AesCipher, PartialBlockIsLeftUntouched)
{
    const Bytes key = random_bytes(16, 3), iv = random_bytes(16, 4);
    const Bytes plain = random_bytes(16, 5);
    const Bytes one_block = cbc(true, key, iv, plain);
    crypto_cipher *c = cipher_aes_new();
    // Two lengths below one block and two between one and two blocks.
    for (int len : {1, 15, 17, 31}) {
        SCOPED_TRACE(len);
        Bytes in = random_bytes(static_cast<std::size_t>(len), 6);
        // Gives the first block known content, so its ciphertext must equal one_block whatever
        // follows.
        if (len > 16)
            std::memcpy(in.data(), plain.data(), 16);
        Bytes out(static_cast<std::size_t>(len), 0xa5);
        c->set_iv(c, iv.data());
        // Integer division rounds down to whole blocks: 15 gives 0, 31 gives 16.
        EXPECT_EQ(c->encrypt(c, out.data(), in.data(), len), len / 16 * 16);
        if (len > 16) {
            EXPECT_TRUE(std::equal(one_block.begin(), one_block.end(), out.begin()));
        }
        // The tail must still hold the fill value, which shows that nothing was written past the
        // last whole block.
        for (int i = len / 16 * 16; i < len; ++i)
            EXPECT_EQ(out[static_cast<std::size_t>(i)], 0xa5);

        Bytes back(static_cast<std::size_t>(len), 0x5a);
        c->set_iv(c, iv.data());
        EXPECT_EQ(c->decrypt(c, back.data(), out.data(), len), len / 16 * 16);
        if (len > 16) {
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        }
        for (int i = len / 16 * 16; i < len; ++i)
            EXPECT_EQ(back[static_cast<std::size_t>(i)], 0x5a);
    }
    uint8_t dummy = 0;
    // Zero length returns 0. A negative length comes back from decrypt unchanged, and not as the 0
    // that rounding to blocks would give.
    EXPECT_EQ(c->encrypt(c, &dummy, &dummy, 0), 0);
    EXPECT_EQ(c->decrypt(c, &dummy, &dummy, -4), -4);
}

TEST(AesCipher, WrongKeyLengthIsRefusedAndKeepsTheKey)
{
    const Bytes key = random_bytes(16, 11), iv(16, 0), plain = random_bytes(16, 12);
    // Besides giving the reference result, this call leaves key set in the shared descriptor,
    // which the refused calls below must not disturb.
    const Bytes expected = cbc(true, key, iv, plain);
    crypto_cipher *c = cipher_aes_new();
    const Bytes other = random_bytes(32, 13);
    // The other key holds 32 bytes, so a length of 33 has to be refused before that many are read.
    for (int len : {0, 15, 20, 33})
        EXPECT_EQ(c->setkey(c, other.data(), len), -1) << len;
    // Only the iv is set again; the match below then proves that the first key is still in use.
    c->set_iv(c, iv.data());
    Bytes out(16);
    c->encrypt(c, out.data(), plain.data(), 16);
    EXPECT_EQ(out, expected);
}

TEST(AesCipher, SelfTestPassesAndReports)
{
    // The report goes to stdout, so it is captured and compared exactly, down to the closing blank
    // line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(aes_self_test(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  AES-ECB-128 (enc): passed\n"
                                                      "  AES-ECB-128 (dec): passed\n"
                                                      "  AES-ECB-192 (enc): passed\n"
                                                      "  AES-ECB-192 (dec): passed\n"
                                                      "  AES-ECB-256 (enc): passed\n"
                                                      "  AES-ECB-256 (dec): passed\n"
                                                      "\n");
}

TEST(AesCipherDeathTest, NullBlockIsFatal)
{
    crypto_cipher *c = cipher_aes_new();
    const Bytes key(16, 1);
    c->setkey(c, key.data(), 16);
    uint8_t in[16] = {};
    // The call runs in a child process, so the abort does not end the test run. Key and input are
    // valid, which leaves the null output as the only cause, and the text must appear on stderr.
    EXPECT_DEATH(c->encrypt(c, nullptr, in, 16), "in && out && ctx");
}

} // namespace
