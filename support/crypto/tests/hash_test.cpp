/*
 * These tests check the MD5 hash object, sha256_vector and the HMAC-SHA256 functions against
 * published digests and against the oracle. MD5 is driven through the object's function pointers
 * in the order new, update, final, destroy, while the SHA-256 and HMAC calls take all their input
 * at once as arrays of pointers and lengths. Much of the work lies in cutting the same message in
 * different ways, since the digest must depend on the bytes alone and not on the cuts.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oracle.h"

namespace
{

// Takes the characters without a terminating NUL, so the digest covers just the visible text.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Hashes data in updates of at most piece bytes: 80 bytes with piece 7 make eleven updates of 7
// and one of 3. Empty data makes no update at all, so final runs on a fresh object. piece must not
// be zero, or the loop would not advance.
Bytes md5_pieces(const Bytes &data, std::size_t piece)
{
    crypto_hash *h = crypto_hash_md5_new();
    for (std::size_t i = 0; i < data.size(); i += piece) {
        std::size_t n = std::min(piece, data.size() - i);
        h->update(h, data.data() + i, static_cast<int>(n));
    }
    Bytes out(16);
    EXPECT_EQ(h->final(h, out.data(), 16), 16);
    // final leaves the object allocated, so each new needs its own destroy.
    h->destroy(h);
    return out;
}

// Hashes the parts as one message. Only pointers are collected, which is sound because the list's
// elements outlive the call made here.
Bytes sha256_of(std::initializer_list<Bytes> parts)
{
    std::vector<const uint8_t *> addr;
    std::vector<std::size_t> len;
    for (const Bytes &p : parts) {
        addr.push_back(p.data());
        len.push_back(p.size());
    }
    Bytes out(32);
    sha256_vector(addr.size(), addr.data(), len.data(), out.data());
    return out;
}

TEST(Md5Hash, ObjectSlotsAndSize)
{
    // The slots must hold these very functions; md5_destroy is also called directly by the death
    // test below.
    crypto_hash *h = crypto_hash_md5_new();
    EXPECT_EQ(h->update, &crypto_hash_md5_update);
    EXPECT_EQ(h->final, &crypto_hash_md5_final);
    EXPECT_EQ(h->destroy, &md5_destroy);
    EXPECT_EQ(h->digest_size, 16u);
    h->destroy(h);
}

// RFC 1321 appendix A.5, fed at once and in pieces that straddle block boundaries.
TEST(Md5Hash, PublishedSuiteInPieces)
{
    struct Case {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.message);
        // Piece 1 feeds single bytes and 200 takes every message whole. With 7, the tenth piece
        // covers bytes 63 to 69 and so crosses the first block's end at 64.
        for (std::size_t piece : {1u, 7u, 200u})
            EXPECT_EQ(md5_pieces(text(tc.message), piece), from_hex(tc.digest));
    }
}

TEST(Md5Hash, AgreesWithOracleForEveryPieceSize)
{
    const Bytes data = random_bytes(1000, 42);
    // Padding adds one byte and an 8-byte length, so 55 bytes just fill a 64-byte block (55 + 9 =
    // 64) and 56 need a second one. 119 and 120 do the same at 128.
    for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        Bytes part(data.begin(), data.begin() + static_cast<long>(len));
        const Bytes expected = oracle::md5(part);
        for (std::size_t piece : {1u, 63u, 64u, 65u, 1000u})
            EXPECT_EQ(md5_pieces(part, piece), expected) << len << " " << piece;
    }
}

TEST(Md5Hash, NonPositiveLengthAndSmallOutput)
{
    crypto_hash *h = crypto_hash_md5_new();
    const uint8_t junk[4] = {1, 2, 3, 4};
    // A negative or zero length must add nothing: the digest checked below is that of "abc" alone.
    h->update(h, junk, -5);
    h->update(h, junk, 0);
    h->update(h, "abc", 3);
    uint8_t out[17];
    std::memset(out, 0xcc, sizeof out);
    // A buffer of 15 is too small for the digest. final returns 0, writes nothing and leaves the
    // state usable, so the next call still gives the right digest.
    EXPECT_EQ(h->final(h, out, 15), 0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xcc);
    // With room for 17 the result is still 16, the number of bytes written, and the extra byte
    // keeps its 0xcc.
    EXPECT_EQ(h->final(h, out, 17), 16);
    EXPECT_EQ(Bytes(out, out + 16), from_hex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(out[16], 0xcc);
    h->destroy(h);
}

TEST(Md5HashDeathTest, DestroyingNullIsFatal)
{
    // The call runs in a child process whose error output must match the pattern. The backslashes
    // escape the parentheses and the star of the expanded null pointer in the assertion's text.
    EXPECT_DEATH(md5_destroy(nullptr), "hash!=\\(\\(void \\*\\)0\\)");
}

// FIPS 180 examples.
TEST(Sha256, PublishedExamplesAndElementSplits)
{
    // No elements at all is the empty message, not an error.
    EXPECT_EQ(sha256_of({}),
              from_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const Bytes abc = from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_of({text("abc")}), abc);
    EXPECT_EQ(sha256_of({text("ab"), text("c")}), abc);
    EXPECT_EQ(sha256_of({text(""), text("abc"), text("")}), abc);
    // This message has 56 bytes, so its padding spills into a second block.
    EXPECT_EQ(sha256_of({text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")}),
              from_hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
}

TEST(Sha256, AgreesWithOracleOnRandomSplits)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const Bytes data = random_bytes(seed * 37, seed);
        // Seed 1 gives 37 bytes with a = 13 and b = 25, hence parts of 13, 12 and 12. The lengths
        // grow to 740, so the cuts fall at many places within a block.
        const std::size_t a = (seed * 13) % data.size(), b = a + (data.size() - a) / 2;
        Bytes p1(data.begin(), data.begin() + static_cast<long>(a));
        Bytes p2(data.begin() + static_cast<long>(a), data.begin() + static_cast<long>(b));
        Bytes p3(data.begin() + static_cast<long>(b), data.end());
        EXPECT_EQ(sha256_of({p1, p2, p3}), oracle::sha256(data)) << seed;
    }
}

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (6 and 7 use a key longer than the block).
TEST(HmacSha256, PublishedCases)
{
    struct Case {
        Bytes key, data;
        const char *mac;
    } cases[] = {
        {Bytes(20, 0x0b), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         text("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case &tc : cases) {
        Bytes out(32);
        hmac_sha256(tc.key.data(), tc.key.size(), tc.data.data(), tc.data.size(), out.data());
        EXPECT_EQ(out, from_hex(tc.mac));
    }
}

TEST(HmacSha256, LongKeyElementsAndOracle)
{
    const Bytes key = random_bytes(100, 5), data = random_bytes(77, 6);
    Bytes long_key(32), hashed(32);
    hmac_sha256(key.data(), key.size(), data.data(), data.size(), long_key.data());
    // A key longer than the 64-byte block is replaced by its SHA-256 digest, so passing that
    // digest as the key must give the same MAC.
    const Bytes digest = oracle::sha256(key);
    hmac_sha256(digest.data(), digest.size(), data.data(), data.size(), hashed.data());
    EXPECT_EQ(long_key, hashed);
    EXPECT_EQ(long_key, oracle::hmac_sha256(key, data));

    const uint8_t *addr[6];
    std::size_t len[6];
    // Five elements of 10 bytes and a last one of 27 cover all 77 bytes of data.
    for (int i = 0; i < 6; ++i) {
        addr[i] = data.data() + 10 * i;
        len[i] = i == 5 ? 27 : 10;
    }
    Bytes five(32);
    // Five elements are accepted. The key is cut to 64 bytes, the longest that is used without
    // hashing, and the message is the first 50 bytes.
    hmac_sha256_vector(key.data(), 64, 5, addr, len, five.data());
    Bytes first_five(data.begin(), data.begin() + 50);
    EXPECT_EQ(five, oracle::hmac_sha256(Bytes(key.begin(), key.begin() + 64), first_five));

    Bytes untouched(32, 0x77);
    // Six elements are one too many: the call must return without writing the MAC.
    hmac_sha256_vector(key.data(), key.size(), 6, addr, len, untouched.data());
    EXPECT_EQ(untouched, Bytes(32, 0x77));

    Bytes empty_key(32);
    // A null key is allowed when its length is zero.
    hmac_sha256(nullptr, 0, data.data(), data.size(), empty_key.data());
    EXPECT_EQ(empty_key, oracle::hmac_sha256(Bytes{}, data));
}

} // namespace
