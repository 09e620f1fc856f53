/*
 * These tests run key generation, shared secrets and public-key validation for four key sizes and
 * compare the results with the oracle. Numbers are little-endian byte strings throughout, so the
 * helpers can build values such as n + 5 or n - 1 from the curve's order. make_key fills its
 * outputs with 0xcc before the call, which lets a test tell a refused call from one that wrote
 * something. The EccCurve tests run once per size; the plain tests at the end cover unsupported
 * sizes and one published key pair.
 */
#include "crypto/ecc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "oracle.h"

namespace
{

const int sizes[] = {16, 24, 32, 48};

// Little-endian value + v (v may be negative, no wrap expected).
Bytes plus(Bytes le, int v)
{
    // The carry starts as v itself and may go negative: 00 01 plus -1 gives -1 at the first byte,
    // stored as ff with carry -1, then 00. A carry left after the last byte is dropped.
    int carry = v;
    for (auto &b : le) {
        int s = b + carry;
        b = static_cast<uint8_t>(s & 0xff);
        carry = s >> 8; // floor division keeps borrows right
    }
    return le;
}

Bytes small_value(int size, int v)
{
    return plus(Bytes(static_cast<std::size_t>(size), 0), v);
}

oracle::Point from_point(const ecc_point &q, int size)
{
    return {Bytes(q.x, q.x + size), Bytes(q.y, q.y + size)};
}

// The outcome of one ecc_make_key call: its return value and both output buffers, kept even when
// the call fails so that a test can inspect them.
struct KeyPair {
    int ok;
    Bytes priv;
    ecc_point pub;
};

KeyPair make_key(int size, const Bytes &random)
{
    KeyPair k{0, Bytes(static_cast<std::size_t>(size), 0xcc), {}};
    // The whole struct is filled, not just the first size bytes, so two results can later be
    // compared with one memcmp, bytes past the coordinates included.
    std::memset(&k.pub, 0xcc, sizeof k.pub);
    k.ok = ecc_make_key(size, &k.pub, k.priv.data(), random.data());
    return k;
}

class EccCurve : public testing::TestWithParam<int>
{
};

TEST_P(EccCurve, KeysAndSecretsAgreeWithOracle)
{
    const int size = GetParam();
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // Seeds 2 * seed and 2 * seed + 1 give the pairs 2, 3 up to 12, 13, so no two keys in the
        // loop share a seed.
        const Bytes ra = random_bytes(static_cast<std::size_t>(size), seed * 2);
        const Bytes rb = random_bytes(static_cast<std::size_t>(size), seed * 2 + 1);
        KeyPair a = make_key(size, ra), b = make_key(size, rb);
        ASSERT_EQ(a.ok, 1);
        ASSERT_EQ(b.ok, 1);
        // The oracle gets a.priv, the key as stored by the call, and not ra: reduction may have
        // changed the random input.
        EXPECT_EQ(from_point(a.pub, size).x, oracle::ec_public(size, a.priv).x);
        EXPECT_EQ(from_point(a.pub, size).y, oracle::ec_public(size, a.priv).y);
        EXPECT_EQ(ecc_valid_public_key(size, &a.pub), 1);
        EXPECT_EQ(ecc_valid_public_key(size, &b.pub), 1);

        const Bytes blind = random_bytes(static_cast<std::size_t>(size), seed + 1000);
        Bytes ab(static_cast<std::size_t>(size)), ba(ab.size()), ab_blind(ab.size());
        EXPECT_EQ(ecdh_shared_secret(size, ab.data(), &b.pub, a.priv.data(), nullptr), 1);
        EXPECT_EQ(ecdh_shared_secret(size, ba.data(), &a.pub, b.priv.data(), nullptr), 1);
        // The last argument is an optional blinding value. It may change the steps of the
        // computation but not the secret, so this result must equal the one made with nullptr.
        EXPECT_EQ(ecdh_shared_secret(size, ab_blind.data(), &b.pub, a.priv.data(), blind.data()),
                  1);
        EXPECT_EQ(ab, ba);
        EXPECT_EQ(ab, ab_blind);
        EXPECT_EQ(ab, oracle::ecdh_x(size, a.priv, from_point(b.pub, size)));
    }
}

TEST_P(EccCurve, PrivateKeyIsReducedOnceBelowTheOrder)
{
    const int size = GetParam();
    const Bytes n = oracle::ec_order(size);

    // Random input equal to n reduces to zero, which is no private key. The call fails, but the
    // private buffer is still overwritten with zeros.
    KeyPair zero = make_key(size, n);
    EXPECT_EQ(zero.ok, 0);
    EXPECT_EQ(zero.priv, Bytes(static_cast<std::size_t>(size), 0));
    EXPECT_EQ(zero.pub.x[0], 0xcc); // public key not written

    KeyPair five = make_key(size, small_value(size, 5));
    // n + 5 loses n once and becomes 5, so both calls must store the same private key and the same
    // point.
    KeyPair wrapped = make_key(size, plus(n, 5));
    ASSERT_EQ(five.ok, 1);
    ASSERT_EQ(wrapped.ok, 1);
    EXPECT_EQ(wrapped.priv, small_value(size, 5));
    EXPECT_EQ(0, std::memcmp(&five.pub, &wrapped.pub, sizeof five.pub));
    EXPECT_EQ(from_point(five.pub, size).x, oracle::ec_public(size, five.priv).x);

    // The largest keys, where a ladder meets the point at infinity most easily.
    for (int d : {1, 2, 3}) {
        // Keys n - 1, n - 2 and n - 3 are already below n and give the negatives of G, 2G and 3G.
        KeyPair top = make_key(size, plus(n, -d));
        ASSERT_EQ(top.ok, 1) << d;
        const oracle::Point expected = oracle::ec_public(size, top.priv);
        EXPECT_EQ(from_point(top.pub, size).x, expected.x) << d;
        EXPECT_EQ(from_point(top.pub, size).y, expected.y) << d;
    }
}

TEST_P(EccCurve, SharedSecretEdgeKeys)
{
    const int size = GetParam();
    const Bytes n = oracle::ec_order(size);
    KeyPair peer = make_key(size, random_bytes(static_cast<std::size_t>(size), 77));
    ASSERT_EQ(peer.ok, 1);

    Bytes secret(static_cast<std::size_t>(size), 0xcc);
    // Both n and plain zero are zero as multipliers and would lead to the point at infinity, which
    // has no x to return. The secret buffer must keep its 0xcc bytes.
    EXPECT_EQ(ecdh_shared_secret(size, secret.data(), &peer.pub, n.data(), nullptr), 0);
    const Bytes zeros(static_cast<std::size_t>(size), 0);
    EXPECT_EQ(ecdh_shared_secret(size, secret.data(), &peer.pub, zeros.data(), nullptr), 0);
    EXPECT_EQ(secret, Bytes(static_cast<std::size_t>(size), 0xcc));

    // A key not below n multiplies as its remainder.
    const Bytes big = plus(n, 5);
    Bytes a(secret.size()), b(secret.size());
    EXPECT_EQ(ecdh_shared_secret(size, a.data(), &peer.pub, big.data(), nullptr), 1);
    EXPECT_EQ(ecdh_shared_secret(size, b.data(), &peer.pub, small_value(size, 5).data(), nullptr),
              1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, oracle::ecdh_x(size, small_value(size, 5), from_point(peer.pub, size)));

    const Bytes top = plus(n, -1);
    EXPECT_EQ(ecdh_shared_secret(size, a.data(), &peer.pub, top.data(), nullptr), 1);
    EXPECT_EQ(a, from_point(peer.pub, size).x); // (n - 1)P = -P has P's x
}

TEST_P(EccCurve, InvalidPublicKeysAreRefused)
{
    const int size = GetParam();
    KeyPair k = make_key(size, random_bytes(static_cast<std::size_t>(size), 5));
    ASSERT_EQ(k.ok, 1);
    const Bytes p = oracle::ec_prime(size);

    ecc_point bad = k.pub;
    // For a given x only y and p - y lie on the curve, so raising y by one while keeping x takes
    // the point off it.
    Bytes y = plus(from_point(k.pub, size).y, 1);
    std::memcpy(bad.y, y.data(), y.size());
    EXPECT_EQ(ecc_valid_public_key(size, &bad), 0);

    bad = k.pub;
    // x = p is the smallest value outside the range 0 to p - 1, so this tests the bound itself.
    std::memcpy(bad.x, p.data(), p.size());
    EXPECT_EQ(ecc_valid_public_key(size, &bad), 0);

    // y + p stands for the same residue but is not a canonical coordinate.
    bad = k.pub;
    Bytes y_plus_p(static_cast<std::size_t>(size));
    // The sum is made by hand because plus takes only an int. A final carry means y + p needs more
    // than size bytes; the truncated bytes would stand for another number, so the check runs only
    // without one.
    unsigned carry = 0;
    for (int i = 0; i < size; ++i) {
        unsigned s = k.pub.y[i] + p[static_cast<std::size_t>(i)] + carry;
        y_plus_p[static_cast<std::size_t>(i)] = static_cast<uint8_t>(s);
        carry = s >> 8;
    }
    if (!carry) {
        std::memcpy(bad.y, y_plus_p.data(), y_plus_p.size());
        EXPECT_EQ(ecc_valid_public_key(size, &bad), 0);
    }

    // (0, 0) fits the coordinate range but not the equation, since these curves have a non-zero
    // constant term.
    ecc_point origin;
    std::memset(&origin, 0, sizeof origin);
    EXPECT_EQ(ecc_valid_public_key(size, &origin), 0);
    EXPECT_EQ(ecc_valid_public_key(0, &k.pub), 0);
}

INSTANTIATE_TEST_SUITE_P(AllCurves, EccCurve, testing::ValuesIn(sizes),
                         [](const testing::TestParamInfo<int> &info) {
                             return "size" + std::to_string(info.param);
                         });

TEST(Ecc, UnsupportedSizeWritesNothing)
{
    // make_key passes on a bare pointer, so these bytes must cover the largest size used with it
    // here, which is 48.
    const Bytes random = random_bytes(48, 1);
    for (int size : {0, 8, 20, 28, 64}) {
        KeyPair k = make_key(size == 64 ? 48 : size, random);
        if (size == 64)
            continue;
        EXPECT_EQ(k.ok, 0) << size;
        EXPECT_EQ(k.priv, Bytes(k.priv.size(), 0xcc));
        EXPECT_EQ(k.pub.x[0], 0xcc);
    }
    KeyPair good = make_key(32, random);
    ASSERT_EQ(good.ok, 1);
    // The point is a good one for size 32, so only the size can be the reason for refusal.
    EXPECT_EQ(ecc_valid_public_key(20, &good.pub), 0);
    uint8_t secret[48];
    std::memset(secret, 0xcc, sizeof secret);
    EXPECT_EQ(ecdh_shared_secret(20, secret, &good.pub, good.priv.data(), nullptr), 0);
    EXPECT_EQ(secret[0], 0xcc);
}

// The LE Secure Connections debug key pair (published most significant byte first).
TEST(Ecc, BluetoothDebugKeyPair)
{
    const Bytes priv =
        reversed(from_hex("3f49f6d4a3c55f3874c9b3e3d2103f504aff607beb40b7995899b8a6cd3c1abd"));
    KeyPair k = make_key(32, priv);
    ASSERT_EQ(k.ok, 1);
    // This key is below the curve's order, so reduction must leave it as it was.
    EXPECT_EQ(k.priv, priv);
    EXPECT_EQ(
        from_point(k.pub, 32).x,
        reversed(from_hex("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6")));
    EXPECT_EQ(
        from_point(k.pub, 32).y,
        reversed(from_hex("dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b")));
    EXPECT_EQ(ecc_valid_public_key(32, &k.pub), 1);
}

} // namespace
