// The crossing to the P-256 library, which takes every number least significant byte first.
#include <cstring>

#include "BLE_SM_Crypto.h"
#include "crypto/ecc.h"

namespace
{

// Makes P-256 key pairs, checks peer keys and computes shared secrets, converting between the
// slot's most significant byte first order and the library's. Each function returns 1 on success
// and 0 on failure.
const int p256_size = 32;

// reverse is false for a key straight from a PDU, already in the library's byte order, and true
// for one in the slot's order.
ecc_point library_point(const uint8_t x[32], const uint8_t y[32], bool reverse)
{
    ecc_point p{};
    if (reverse) {
        reverseBytes(p.x, x, 32);
        reverseBytes(p.y, y, 32);
    } else {
        std::memcpy(p.x, x, 32);
        std::memcpy(p.y, y, 32);
    }
    return p;
}

} // namespace

extern "C" {

int makeKeyPair(const uint8_t seed[32], uint8_t privateKey[32], uint8_t publicKey[64])
{
    ecc_point p;
    if (ecc_make_key(p256_size, &p, privateKey, seed) != 1)
        return 0;
    // Reversed in place, so reverseBytes must accept the same buffer as source and destination.
    reverseBytes(privateKey, privateKey, 32);
    reverseBytes(publicKey, p.x, 32);
    reverseBytes(publicKey + 32, p.y, 32);
    return 1;
}

int isValidPublicKey(const uint8_t pduKey[64])
{
    const ecc_point p = library_point(pduKey, pduKey + 32, false);
    return ecc_valid_public_key(p256_size, &p) == 1 ? 1 : 0;
}

int computeSharedSecret(const uint8_t privateKey[32], const uint8_t peerPublicKey[64],
                        uint8_t dhKey[32])
{
    const ecc_point peer = library_point(peerPublicKey, peerPublicKey + 32, true);
    uint8_t key[32];
    reverseBytes(key, privateKey, 32);
    const int ok = ecdh_shared_secret(p256_size, dhKey, &peer, key, nullptr);
    // The private key's copy is wiped before the result is looked at, so on failure too.
    std::memset(key, 0, sizeof key);
    if (ok != 1)
        return 0;
    reverseBytes(dhKey, dhKey, 32);
    return 1;
}

} // extern "C"
