// The P-256 boundary: slot byte order (most significant first) on one side, PDU and library
// byte order on the other.
#include <gtest/gtest.h>

#include "BLE_SM_Crypto.h"
#include "oracle.h"
#include "sm_sample_data.h"

namespace
{

// The debug key pair, which is also device A of the first P-256 data set.
const Bytes debug_private =
    from_hex("3f49f6d4a3c55f3874c9b3e3d2103f504aff607beb40b7995899b8a6cd3c1abd");
const Bytes debug_public =
    from_hex("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6"
             "dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b");
const Bytes b_private =
    from_hex("55188b3d32f6bb9a900afcfbeed4e72a59cb9ac2f19d7cfb6b4fdd49f47fc5fd");
const Bytes b_public = from_hex("1ea1f0f01faf1d9609592284f19e4c0047b58afd8615a69f559077b22faaa190"
                                "4c55f33e429dad377356703a9ab85160472d1130e28e36765f89aff915b1214a");
using sm_sample::dhkey;

struct KeyPair {
    Bytes priv = Bytes(32), pub = Bytes(64);
};

KeyPair key_pair(const Bytes &seed)
{
    KeyPair k;
    EXPECT_EQ(makeKeyPair(seed.data(), k.priv.data(), k.pub.data()), 1);
    return k;
}

Bytes shared(const Bytes &priv, const Bytes &peer_pub)
{
    Bytes out(32);
    EXPECT_EQ(computeSharedSecret(priv.data(), peer_pub.data(), out.data()), 1);
    return out;
}

// X then Y, each least significant first, as the Pairing Public Key carries them.
Bytes as_pdu(const Bytes &pub)
{
    Bytes x = reversed(Bytes(pub.begin(), pub.begin() + 32));
    const Bytes y = reversed(Bytes(pub.begin() + 32, pub.end()));
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

TEST(SmP256, DebugPrivateKeyGivesDebugPublicKey)
{
    // The seed is the private key in library order.
    const KeyPair k = key_pair(reversed(debug_private));
    EXPECT_EQ(k.priv, debug_private);
    EXPECT_EQ(k.pub, debug_public);
    EXPECT_EQ(key_pair(reversed(b_private)).pub, b_public);
}

TEST(SmP256, SampleDataGiveOneDhKeyFromEitherSide)
{
    EXPECT_EQ(shared(debug_private, b_public), dhkey);
    EXPECT_EQ(shared(b_private, debug_public), dhkey);
}

TEST(SmP256, ReceivedKeysAreValidatedInPduOrder)
{
    EXPECT_EQ(isValidPublicKey(as_pdu(debug_public).data()), 1);
    EXPECT_EQ(isValidPublicKey(as_pdu(b_public).data()), 1);
    // Given most significant first the bytes are another (invalid) point.
    EXPECT_EQ(isValidPublicKey(debug_public.data()), 0);
    for (size_t at : {0, 31, 32, 63}) {
        SCOPED_TRACE(at);
        Bytes changed = as_pdu(debug_public);
        changed[at] ^= 0x01;
        EXPECT_EQ(isValidPublicKey(changed.data()), 0);
    }
    EXPECT_EQ(isValidPublicKey(Bytes(64, 0).data()), 0);
}

TEST(SmP256, ZeroSeedIsRefused)
{
    Bytes priv(32), pub(64, 0xcc);
    EXPECT_EQ(makeKeyPair(Bytes(32, 0).data(), priv.data(), pub.data()), 0);
    EXPECT_EQ(pub, Bytes(64, 0xcc));
}

TEST(SmP256, RandomKeyPairsGiveOraclesSharedSecret)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const KeyPair a = key_pair(random_bytes(32, seed)),
                      b = key_pair(random_bytes(32, seed + 50));
        const oracle::Point b_point{reversed(Bytes(b.pub.begin(), b.pub.begin() + 32)),
                                    reversed(Bytes(b.pub.begin() + 32, b.pub.end()))};
        const Bytes expected = reversed(oracle::ecdh_x(32, reversed(a.priv), b_point));
        EXPECT_EQ(shared(a.priv, b.pub), expected);
        EXPECT_EQ(shared(b.priv, a.pub), expected);
        EXPECT_EQ(isValidPublicKey(as_pdu(a.pub).data()), 1);
    }
}

} // namespace
