/*
 * Computes the reference results through OpenSSL, with small byte helpers for the tests at the
 * end. The curve functions each build a Group for the requested size, turn little-endian bytes
 * into OpenSSL's big numbers, multiply, and convert back. Return codes from OpenSSL are not
 * examined, so callers must pass valid input; only an unknown curve size throws.
 */
#include "oracle.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace oracle
{
namespace
{

// Any length other than 16 or 24 selects AES-256, so the key must then have 32 bytes.
const EVP_CIPHER *cbc_for(std::size_t key_len)
{
    switch (key_len) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}

Bytes digest(const EVP_MD *md, const Bytes &data)
{
    Bytes out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    return out;
}

int nid_for(int size)
{
    switch (size) {
    case 16:
        return NID_secp128r1;
    case 24:
        return NID_X9_62_prime192v1;
    case 32:
        return NID_X9_62_prime256v1;
    case 48:
        return NID_secp384r1;
    default:
        throw std::invalid_argument("size");
    }
}

// Owns the curve and the scratch context for one calculation and converts between the tests' byte
// order and OpenSSL's. The numbers returned by bn belong to the caller.
struct Group {
    // nid_for runs before anything is allocated, so an unknown size throws without leaving memory
    // behind.
    explicit Group(int size)
        : group(EC_GROUP_new_by_curve_name(nid_for(size))), ctx(BN_CTX_new()), size(size)
    {
    }
    ~Group()
    {
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    BIGNUM *bn(const Bytes &le) const
    {
        Bytes be = reversed(le);
        return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
    }
    Bytes le(const BIGNUM *v) const
    {
        Bytes be(size);
        // Padding to size keeps leading zeros: 5 at size 16 becomes 05 followed by fifteen zero
        // bytes once reversed.
        BN_bn2binpad(v, be.data(), size);
        return reversed(be);
    }
    // p must not be the point at infinity, which has no affine coordinates.
    Point affine(const EC_POINT *p) const
    {
        BIGNUM *x = BN_new(), *y = BN_new();
        EC_POINT_get_affine_coordinates(group, p, x, y, ctx);
        Point r{le(x), le(y)};
        BN_free(x);
        BN_free(y);
        return r;
    }
    EC_GROUP *group;
    BN_CTX *ctx;
    int size;
};

} // namespace

Bytes aes_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cbc_for(key.size()), nullptr, key.data(), iv.data(), encrypt);
    // Without padding the output is as long as the input, which must therefore be a multiple of 16
    // bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int len = 0, fin = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(len + fin));
    return out;
}

Bytes md5(const Bytes &data)
{
    return digest(EVP_md5(), data);
}

Bytes sha256(const Bytes &data)
{
    return digest(EVP_sha256(), data);
}

Bytes hmac_sha256(const Bytes &key, const Bytes &data)
{
    Bytes out(32);
    unsigned int len = 0;
    // data() of an empty vector may be null. This byte supplies a valid address with length 0 and
    // never becomes part of the key.
    static const uint8_t no_key = 0;
    HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()),
         data.data(), data.size(), out.data(), &len);
    return out;
}

std::string base64(const Bytes &data)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes need 8 + 1. The returned count leaves out the NUL, so the resize drops it.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Point ec_public(int size, const Bytes &priv)
{
    Group g(size);
    BIGNUM *k = g.bn(priv);
    EC_POINT *p = EC_POINT_new(g.group);
    // The scalar in this position multiplies the curve's generator; ecdh_x passes its scalar last,
    // where it multiplies the given point.
    EC_POINT_mul(g.group, p, k, nullptr, nullptr, g.ctx);
    Point r = g.affine(p);
    EC_POINT_free(p);
    BN_free(k);
    return r;
}

Bytes ecdh_x(int size, const Bytes &priv, const Point &peer)
{
    Group g(size);
    BIGNUM *k = g.bn(priv), *x = g.bn(peer.x), *y = g.bn(peer.y);
    EC_POINT *q = EC_POINT_new(g.group), *p = EC_POINT_new(g.group);
    EC_POINT_set_affine_coordinates(g.group, q, x, y, g.ctx);
    EC_POINT_mul(g.group, p, nullptr, q, k, g.ctx);
    Point r = g.affine(p);
    EC_POINT_free(p);
    EC_POINT_free(q);
    BN_free(k);
    BN_free(x);
    BN_free(y);
    return r.x;
}

Bytes ec_order(int size)
{
    Group g(size);
    // The order still belongs to the group and must not be freed; le copies it before g is
    // destroyed.
    return g.le(EC_GROUP_get0_order(g.group));
}

Bytes ec_prime(int size)
{
    Group g(size);
    BIGNUM *p = BN_new();
    EC_GROUP_get_curve(g.group, p, nullptr, nullptr, g.ctx);
    Bytes r = g.le(p);
    BN_free(p);
    return r;
}
} // namespace oracle

// Reads two digits per byte, so "0aff" gives 0a ff; an odd last digit is ignored.
Bytes from_hex(const std::string &hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

Bytes random_bytes(std::size_t n, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}
