/*
 * Computes HMAC-SHA256 in two sha256_vector passes, the first over the masked key block and the
 * message pieces, the second over the re-masked key block and the first digest; the one-buffer
 * form is a call with a single piece.
 */
#include "crypto/hash.h"

#include <cstring>

#include "secure_wipe.h"

void hmac_sha256_vector(const uint8_t *key, size_t key_len, size_t num_elem, const uint8_t *addr[],
                        const size_t *len, uint8_t *mac)
{
    constexpr size_t max_elem = 5;
    if (num_elem > max_elem)
        return;
    uint8_t key_digest[32];
    // A 64-byte key is used as it is; only a longer one is replaced by its 32-byte digest.
    if (key_len > 64) {
        sha256_vector(1, &key, &key_len, key_digest);
        key = key_digest;
        key_len = sizeof key_digest;
    }
    uint8_t pad[64] = {};
    if (key_len)
        std::memcpy(pad, key, key_len);
    for (auto &b : pad)
        b ^= 0x36;

    const uint8_t *parts[max_elem + 1] = {pad};
    size_t lens[max_elem + 1] = {sizeof pad};
    for (size_t i = 0; i < num_elem; ++i) {
        parts[i + 1] = addr[i];
        lens[i + 1] = len[i];
    }
    sha256_vector(num_elem + 1, parts, lens, mac);

    // Turns the first mask into the second in place, since k ^ 0x36 ^ (0x36 ^ 0x5c) = k ^ 0x5c.
    for (auto &b : pad)
        b ^= 0x36 ^ 0x5c;
    uint8_t inner[32];
    std::memcpy(inner, mac, sizeof inner);
    parts[1] = inner;
    lens[1] = sizeof inner;
    sha256_vector(2, parts, lens, mac);
    crypto::secure_wipe(pad, sizeof pad);
    crypto::secure_wipe(key_digest, sizeof key_digest);
    crypto::secure_wipe(inner, sizeof inner);
}

void hmac_sha256(const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
                 uint8_t *mac)
{
    hmac_sha256_vector(key, key_len, 1, &data, &data_len, mac);
}
