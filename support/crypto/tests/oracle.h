// Reference results from the system's OpenSSL, used by the tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace oracle
{
Bytes aes_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt);
Bytes md5(const Bytes &data);
Bytes sha256(const Bytes &data);
Bytes hmac_sha256(const Bytes &key, const Bytes &data);
std::string base64(const Bytes &data);

// Elliptic-curve results for a key size of 16, 24, 32 or 48 bytes; numbers little-endian.
struct Point {
    Bytes x, y;
};
Point ec_public(int size, const Bytes &priv);
Bytes ecdh_x(int size, const Bytes &priv, const Point &peer);
Bytes ec_order(int size);
Bytes ec_prime(int size);
} // namespace oracle

Bytes from_hex(const std::string &hex);
Bytes reversed(Bytes b);
Bytes random_bytes(std::size_t n, uint32_t seed);
