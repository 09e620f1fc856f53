/*
 * Computes the values an SMP pairing needs from big-endian byte vectors, with AES, CMAC and curve
 * arithmetic taken from OpenSSL. The legacy functions c1 and s1, and the address hash ah, are
 * built on the single-block cipher e; f4, f5, f6 and g2 are built on cmac. No state is kept
 * between calls, and each function creates the OpenSSL objects it uses. Inputs must already have
 * the sizes the functions expect, since few lengths are checked.
 */
#include "smp_crypto.h"

#include "byte_fields.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <stdexcept>

namespace smp_crypto
{

namespace
{

using azurn_testing::cat;

// The result has the length of a, so b must be at least as long.
Bytes xored(Bytes a, const Bytes &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

struct Curve {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX *ctx = BN_CTX_new();
    ~Curve()
    {
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    // Pads with leading zeros to 32 bytes, so a coordinate whose top byte is zero keeps its full
    // width in the PDU and in the CMAC inputs.
    Bytes bytes(const BIGNUM *v) const
    {
        Bytes out(32);
        BN_bn2binpad(v, out.data(), 32);
        return out;
    }
};

// The caller owns the number and must free it.
BIGNUM *number(const Bytes &be)
{
    return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
}

} // namespace

Bytes e(const Bytes &key, const Bytes &block)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Twice the block size, because an OpenSSL update may need room for a block beyond its input;
    // only the first 16 bytes are kept. With padding off, one full block comes out of the update
    // and no final call is needed.
    Bytes out(32);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

Bytes cmac(const Bytes &key, const Bytes &message)
{
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t n = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx, message.data(), message.size()) != 1 ||
        EVP_MAC_final(ctx, out.data(), &n, 16) != 1)
        throw std::runtime_error("CMAC failed");
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

Bytes c1(const Bytes &k, const Bytes &r, const Bytes &preq, const Bytes &pres, uint8_t iat,
         const Bytes &ia, uint8_t rat, const Bytes &ra)
{
    // p1 = pres || preq || rat' || iat', p2 = padding || ia || ra, as 128-bit numbers.
    const Bytes p1 = cat({reversed(pres), reversed(preq), {rat, iat}});
    // Both operands fill one block: p1 is 7 + 7 + 2 bytes, p2 is 4 + 6 + 6. The addresses arrive
    // in air order and are turned round here.
    const Bytes p2 = cat({Bytes(4, 0), reversed(ia), reversed(ra)});
    return e(k, xored(e(k, xored(r, p1)), p2));
}

Bytes s1(const Bytes &k, const Bytes &r1, const Bytes &r2)
{
    // Takes the least significant half of each random, r1's half first, so swapping the arguments
    // gives another key.
    return e(k, cat({Bytes(r1.begin() + 8, r1.end()), Bytes(r2.begin() + 8, r2.end())}));
}

Bytes f4(const Bytes &u, const Bytes &v, const Bytes &x, uint8_t z)
{
    return cmac(x, cat({u, v, {z}}));
}

std::pair<Bytes, Bytes> f5(const Bytes &w, const Bytes &n1, const Bytes &n2, const Bytes &a1,
                           const Bytes &a2)
{
    const Bytes salt = {0x6c, 0x88, 0x83, 0x91, 0xaa, 0xf5, 0xa5, 0x38,
                        0x60, 0x37, 0x0b, 0xdb, 0x5a, 0x60, 0x83, 0xbe};
    const Bytes t = cmac(salt, w);
    const Bytes tail = cat({{0x62, 0x74, 0x6c, 0x65}, n1, n2, a1, a2, {0x01, 0x00}});
    // The two keys differ only in the leading counter octet, 0 for the MacKey and 1 for the LTK.
    // The closing 01 00 is the output length, 256 bits.
    return {cmac(t, cat({{0x00}, tail})), cmac(t, cat({{0x01}, tail}))};
}

Bytes f6(const Bytes &w, const Bytes &n1, const Bytes &n2, const Bytes &r, const Bytes &ioCap,
         const Bytes &a1, const Bytes &a2)
{
    return cmac(w, cat({n1, n2, r, ioCap, a1, a2}));
}

uint32_t g2(const Bytes &u, const Bytes &v, const Bytes &x, const Bytes &y)
{
    const Bytes m = cmac(x, cat({u, v, y}));
    // The last four CMAC bytes form a big-endian number, cut to six decimal digits: 0xFFFFFFFF
    // would give 967295. Leading zeros are lost in the integer.
    const uint32_t low = static_cast<uint32_t>(m[12]) << 24 | static_cast<uint32_t>(m[13]) << 16 |
                         static_cast<uint32_t>(m[14]) << 8 | m[15];
    return low % 1000000u;
}

Bytes ah(const Bytes &k, const Bytes &r)
{
    // The 3-byte r is padded in front to a full block, and the hash is the last 3 bytes of the
    // result.
    const Bytes out = e(k, cat({Bytes(13, 0), r}));
    return Bytes(out.begin() + 13, out.end());
}

Bytes address_with_type(uint8_t type, const Bytes &air)
{
    return cat({{type}, reversed(air)});
}

Bytes shortened(Bytes key, uint8_t size)
{
    // Clears the most significant bytes and keeps the length at 16: size 7 zeroes the first 9. The
    // size must not exceed 16.
    std::fill(key.begin(), key.begin() + (16 - size), 0);
    return key;
}

KeyPair p256_key(const Bytes &privateKey)
{
    Curve c;
    BIGNUM *d = number(privateKey), *x = BN_new(), *y = BN_new();
    EC_POINT *p = EC_POINT_new(c.group);
    // The public key is the private scalar times the curve's generator.
    EC_POINT_mul(c.group, p, d, nullptr, nullptr, c.ctx);
    EC_POINT_get_affine_coordinates(c.group, p, x, y, c.ctx);
    KeyPair k{privateKey, c.bytes(x), c.bytes(y)};
    EC_POINT_free(p);
    BN_free(d);
    BN_free(x);
    BN_free(y);
    return k;
}

Bytes p256_dhkey(const Bytes &privateKey, const Bytes &x, const Bytes &y)
{
    Curve c;
    BIGNUM *d = number(privateKey), *px = number(x), *py = number(y), *rx = BN_new();
    EC_POINT *peer = EC_POINT_new(c.group), *r = EC_POINT_new(c.group);
    Bytes out;
    // The chain stops at the first failure and leaves out empty, so a point off the curve never
    // reaches the multiplication. The frees below run on either path.
    if (EC_POINT_set_affine_coordinates(c.group, peer, px, py, c.ctx) == 1 &&
        EC_POINT_is_on_curve(c.group, peer, c.ctx) == 1 &&
        EC_POINT_mul(c.group, r, nullptr, peer, d, c.ctx) == 1 &&
        EC_POINT_get_affine_coordinates(c.group, r, rx, nullptr, c.ctx) == 1)
        out = c.bytes(rx);
    EC_POINT_free(peer);
    EC_POINT_free(r);
    BN_free(d);
    BN_free(px);
    BN_free(py);
    BN_free(rx);
    return out;
}

} // namespace smp_crypto
