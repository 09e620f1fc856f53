// The toolbox functions on the standards' printed examples (most significant byte first), and
// AES and AES-CMAC against OpenSSL on random inputs.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <thread>

#include "BLE_SM_Crypto.h"
#include "oracle.h"
#include "sm_sample_data.h"

namespace
{

// Holds each pairing function to an answer obtained another way: a fixed vector, or OpenSSL for
// random inputs. The wrappers encrypted and cmac turn the pointer interface of the functions under
// test into byte vectors that can be compared directly, and the oracle here computes the same CMAC
// through OpenSSL. The block cipher, checked on its own, also serves to recompute c1 and s1 step
// by step. The tests share constant sample data but no changing state, so they can run in any
// order.
Bytes cmac_oracle(const Bytes &key, const Bytes &message)
{
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-128-CBC";
    // CMAC has no default cipher, so it is named by parameter; length 0 makes OpenSSL measure the
    // string. The parameter keeps a pointer to the array, which must therefore live until
    // EVP_MAC_init has read it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_END};
    Bytes out(16);
    size_t n = 0;
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, message.data(), message.size());
    EVP_MAC_final(ctx, out.data(), &n, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

// aesEncrypt overwrites its block, so the block is taken by value and the caller's copy stays
// intact.
Bytes encrypted(const Bytes &key, Bytes block)
{
    aesEncrypt(key.data(), block.data());
    return block;
}

Bytes cmac(const Bytes &key, const Bytes &message)
{
    Bytes out(16);
    aesCmac(key.data(), message.data(), message.size(), out.data());
    return out;
}

using namespace sm_sample;

TEST(SmCrypto, AesEncryptIsTheBlockCipher)
{
    EXPECT_EQ(encrypted(from_hex("000102030405060708090a0b0c0d0e0f"),
                        from_hex("00112233445566778899aabbccddeeff")),
              from_hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes key = random_bytes(16, seed), block = random_bytes(16, seed + 100);
        // CBC over one block with a zero IV is the bare block cipher, since the XOR changes
        // nothing.
        EXPECT_EQ(encrypted(key, block), oracle::aes_cbc(key, Bytes(16, 0), block, true));
    }
}

// Both threads encrypt the same block at once under different keys, so a key schedule shared
// between calls would show up as a wrong result. Each thread counts in its own element, and the
// counts are read after both joins.
TEST(SmCrypto, ThreadsWithTheirOwnKeysGetTheirOwnResults)
{
    const Bytes block = random_bytes(16, 7);
    const Bytes keys[2] = {random_bytes(16, 1), random_bytes(16, 2)};
    const Bytes expected[2] = {oracle::aes_cbc(keys[0], Bytes(16, 0), block, true),
                               oracle::aes_cbc(keys[1], Bytes(16, 0), block, true)};
    int wrong[2] = {0, 0};
    auto run = [&](int t) {
        for (int i = 0; i < 3000; ++i)
            wrong[t] += encrypted(keys[t], block) != expected[t];
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST(SmCrypto, C1ConfirmOfTheWorkedExample)
{
    // Pairing Request 0x07071000000101 and Response 0x05000800000302 as 56-bit numbers: the
    // code octet is their least significant one.
    const Bytes ia = reversed(from_hex("a1a2a3a4a5a6")), ra = reversed(from_hex("b1b2b3b4b5b6"));
    const Bytes k(16, 0);
    Bytes out(16);
    c1(k.data(), c1_r.data(), preq.data(), pres.data(), 1, ia.data(), 0, ra.data(), out.data());
    EXPECT_EQ(out, c1_out);

    // The same by hand: p1 = pres || preq || rat || iat, p2 = 0 || ia || ra.
    Bytes step = c1_r;
    const Bytes p1 = from_hex("05000800000302070710000001010001");
    const Bytes p2 = from_hex("00000000a1a2a3a4a5a6b1b2b3b4b5b6");
    // c1 is two encryptions: p1 is mixed into the random before the first, p2 into its result
    // before the second. The four leading zero bytes of p2 pad the twelve address bytes to a
    // block.
    for (int i = 0; i < 16; ++i)
        step[i] ^= p1[i];
    step = encrypted(k, step);
    for (int i = 0; i < 16; ++i)
        step[i] ^= p2[i];
    EXPECT_EQ(encrypted(k, step), out);
}

// With the most significant byte first, the low half is the last eight bytes: r1 gives
// 1122334455667788, r2 gives 99aabbccddeeff00, and r1's half goes in front. The upper halves are
// not zero, so using them would change the result.
TEST(SmCrypto, S1TakesTheLowHalves)
{
    const Bytes k(16, 0);
    const Bytes r1 = from_hex("000f0e0d0c0b0a091122334455667788");
    const Bytes r2 = from_hex("010203040506070899aabbccddeeff00");
    Bytes out(16);
    s1(k.data(), r1.data(), r2.data(), out.data());
    EXPECT_EQ(out, from_hex("9a1fe1f0e8b0f49b5b4216ae796da062"));
    EXPECT_EQ(out, encrypted(k, from_hex("112233445566778899aabbccddeeff00")));
}

TEST(SmCrypto, AesCmacOfTheFourExamples)
{
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes m = from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // Each case is a prefix of the same 64 bytes. Lengths 16 and 64 end on a full block, 0 and 40
    // need padding, and CMAC uses a different subkey for each of the two endings.
    const struct {
        size_t length;
        const char *mac;
    } cases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                 {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                 {40, "dfa66747de9ae63030ca32611497c827"},
                 {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(cmac(key, Bytes(m.begin(), m.begin() + static_cast<long>(c.length))),
                  from_hex(c.mac));
    }
}

TEST(SmCrypto, AesCmacAgreesWithOracleAtEveryLength)
{
    // Up to 70 bytes, the lengths pass the block boundaries 16, 32, 48 and 64 on both sides. The
    // seeds 1 to 71 and 500 to 570 do not overlap, so key and message differ.
    for (size_t length = 0; length <= 70; ++length) {
        SCOPED_TRACE(length);
        const Bytes key = random_bytes(16, static_cast<uint32_t>(length) + 1);
        const Bytes message = random_bytes(length, static_cast<uint32_t>(length) + 500);
        EXPECT_EQ(cmac(key, message), cmac_oracle(key, message));
    }
}

TEST(SmCrypto, F4OfTheSampleData)
{
    Bytes out(16);
    f4(u.data(), v.data(), n1.data(), 0, out.data());
    EXPECT_EQ(out, f4_out);
}

TEST(SmCrypto, F5GivesMacKeyAndLtkFromOneT)
{
    Bytes mac_key(16), ltk(16);
    // One call fills both keys; the MacKey is the one the f6 test starts from.
    f5(dhkey.data(), n1.data(), n2.data(), a1.data(), a2.data(), mac_key.data(), ltk.data());
    EXPECT_EQ(mac_key, mackey);
    EXPECT_EQ(ltk, from_hex("6986791169d7cd23980522b594750a38"));
}

TEST(SmCrypto, F6OfTheSampleData)
{
    // AuthReq 1, OOB 1, IO capability 2: the reverse of their order in the Pairing Request,
    // because the most significant byte comes first here.
    const Bytes io_cap = from_hex("010102");
    Bytes out(16);
    f6(mackey.data(), n1.data(), n2.data(), r.data(), io_cap.data(), a1.data(), a2.data(),
       out.data());
    EXPECT_EQ(out, f6_out);
}

TEST(SmCrypto, G2OfTheSampleDataAndBelowAMillion)
{
    // 0x2f9ed5ba is 798938554, so the six digits compared are 938554.
    EXPECT_EQ(g2(u.data(), v.data(), n1.data(), n2.data()), 0x2f9ed5bau % 1000000u);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        // These u and v hide the sample coordinates of the same names.
        const Bytes u = random_bytes(32, seed), v = random_bytes(32, seed + 1000);
        const Bytes x = random_bytes(16, seed + 2000), y = random_bytes(16, seed + 3000);
        EXPECT_LT(g2(u.data(), v.data(), x.data(), y.data()), 1000000u) << seed;
    }
}

TEST(SmCrypto, AhOfTheSampleData)
{
    const Bytes irk = from_hex("ec0234a357c8ad05341010a60a397d9b"), prand = from_hex("708194");
    Bytes out(3);
    ah(irk.data(), prand.data(), out.data());
    EXPECT_EQ(out, from_hex("0dfbaa"));
}

TEST(SmCrypto, ShorteningKeepsTheLeastSignificantBytes)
{
    const Bytes key = random_bytes(16, 3);
    for (uint8_t size : {7, 12, 16}) {
        SCOPED_TRACE(size);
        Bytes k = key;
        shortenKey(k.data(), size);
        // The leading bytes are the most significant: size 7 clears the first nine and keeps the
        // last seven, size 16 clears none.
        const long zeros = 16 - size;
        EXPECT_EQ(Bytes(k.begin(), k.begin() + zeros), Bytes(static_cast<size_t>(zeros), 0));
        EXPECT_EQ(Bytes(k.begin() + zeros, k.end()), Bytes(key.begin() + zeros, key.end()));
    }
}

TEST(SmCrypto, AddressWithTypeIsTheTypeThenTheAddressMostSignificantFirst)
{
    const BLE_GAP_ADDRESS a{{0xce, 0xbf, 0x37, 0x37, 0x12, 0x56}, 0};
    // The type is wider than a byte; of 0x101 just the low byte 01 reaches the output.
    const BLE_GAP_ADDRESS b{{0xc1, 0xcf, 0x2d, 0x70, 0x13, 0xa7}, 0x101};
    Bytes out(7);
    addressWithType(&a, out.data());
    EXPECT_EQ(out, a1);
    addressWithType(&b, out.data());
    EXPECT_EQ(out, from_hex("01a713702dcfc1"));
}

} // namespace
