/*
 * Computes the pairing functions of the Security Manager from a single AES-128 block operation. A
 * short-lived AES session expands the key, chains blocks and wipes its schedule when it goes out
 * of scope. The legacy functions and the address hash use that session directly, while f4, f5, f6
 * and g2 first join their inputs into one message and pass it to AES-CMAC. Apart from constant
 * tables nothing is shared between calls, so results depend on the arguments alone.
 */
#include "BLE_SM_Crypto.h"

#include <cstring>

#include "crypto/cipher.h"

namespace
{

const uint8_t zero_block[16] = {};

void xor_into(uint8_t *dst, const uint8_t *src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] ^= src[i];
}

// AES with one key: its encryption schedule in the session's own record, so no lock and no
// decryption schedule; CBC from a zero chaining value, restarted for each plain e(k, block).
class AesSession
{
  public:
    explicit AesSession(const uint8_t key[16]) { aes_key_set(&key_, key, 16); }
    ~AesSession() { aes_key_wipe(&key_); }
    // A copy would duplicate the expanded key, and each copy would have to be wiped separately.
    AesSession(const AesSession &) = delete;
    AesSession &operator=(const AesSession &) = delete;
    // CBC from a zero chaining value again: the next block is a plain e(k, block).
    void restart() { std::memset(chain_, 0, sizeof chain_); }
    // Encrypts one block, chained to the blocks since the last restart.
    void encrypt(const uint8_t in[16], uint8_t out[16])
    {
        // The input is absorbed into the chain before out is written, so in and out may be the
        // same buffer.
        xor_into(chain_, in, 16);
        aes_key_encrypt_block(&key_, chain_, chain_);
        std::memcpy(out, chain_, 16);
    }

  private:
    crypto_aes_key key_;
    uint8_t chain_[16] = {};
};

// Subkey step of AES-CMAC: one bit left, Rb folded in when the top bit fell out.
void double_block(const uint8_t in[16], uint8_t out[16])
{
    // The top bit must be saved first because the shift drops it. For example, 0x80 followed by
    // fifteen zero bytes becomes fifteen zero bytes and 0x87.
    const uint8_t carry = in[0] >> 7;
    for (int i = 0; i < 15; ++i)
        out[i] = static_cast<uint8_t>(in[i] << 1 | in[i + 1] >> 7);
    out[15] = static_cast<uint8_t>(in[15] << 1 ^ (carry ? 0x87 : 0x00));
}

// Writes the parts one after the other into out; returns the length written.
struct Part {
    const uint8_t *bytes;
    size_t length;
};

// The caller sizes out for the sum of the parts, as nothing is checked here; f4, for example,
// needs 32 + 32 + 1 = 65 bytes.
template <size_t N> size_t concat(uint8_t *out, const Part (&parts)[N])
{
    size_t at = 0;
    for (const Part &p : parts) {
        std::memcpy(out + at, p.bytes, p.length);
        at += p.length;
    }
    return at;
}

const uint8_t f5_salt[16] = {0x6c, 0x88, 0x83, 0x91, 0xaa, 0xf5, 0xa5, 0x38,
                             0x60, 0x37, 0x0b, 0xdb, 0x5a, 0x60, 0x83, 0xbe};
const uint8_t f5_key_id[4] = {0x62, 0x74, 0x6c, 0x65};
const uint8_t f5_length[2] = {0x01, 0x00};

} // namespace

extern "C" {

void reverseBytes(uint8_t *dst, const uint8_t *src, size_t n)
{
    // In place, the plain copy loop would overwrite bytes it still has to read, so pairs are
    // swapped from both ends; with an odd n the middle byte stays put.
    if (dst == src) {
        for (size_t i = 0; i < n / 2; ++i) {
            const uint8_t b = dst[i];
            dst[i] = dst[n - 1 - i];
            dst[n - 1 - i] = b;
        }
        return;
    }
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

void aesEncrypt(const uint8_t k[16], uint8_t block[16])
{
    AesSession aes(k);
    aes.encrypt(block, block);
}

void c1(const uint8_t k[16], const uint8_t r[16], const uint8_t preq[7], const uint8_t pres[7],
        uint8_t iat, const uint8_t ia[6], uint8_t rat, const uint8_t ra[6], uint8_t out[16])
{
    uint8_t p1[16];
    // p1 is built most significant byte first: response, request, then the responder's and
    // initiator's address types in the last two bytes.
    reverseBytes(p1, pres, 7);
    reverseBytes(p1 + 7, preq, 7);
    p1[14] = rat;
    p1[15] = iat;
    // The first four bytes of p2 stay zero as padding before the two 6-byte addresses.
    uint8_t p2[16] = {};
    reverseBytes(p2 + 4, ia, 6);
    reverseBytes(p2 + 10, ra, 6);

    std::memcpy(out, r, 16);
    xor_into(out, p1, 16);
    AesSession aes(k);
    aes.encrypt(out, out);
    xor_into(out, p2, 16);
    // Without the restart the chain would still hold the first ciphertext, which would cancel
    // against the same value in out and leave a result independent of r.
    aes.restart();
    aes.encrypt(out, out);
}

void s1(const uint8_t k[16], const uint8_t r1[16], const uint8_t r2[16], uint8_t out[16])
{
    // With the most significant byte first, the low half of each random starts at byte 8; r1 fills
    // the upper half of the block.
    std::memcpy(out, r1 + 8, 8);
    std::memcpy(out + 8, r2 + 8, 8);
    aesEncrypt(k, out);
}

void aesCmac(const uint8_t k[16], const uint8_t *message, size_t length, uint8_t out[16])
{
    AesSession aes(k);
    uint8_t l[16], k1[16], k2[16];
    aes.encrypt(zero_block, l);
    double_block(l, k1);
    double_block(k1, k2);
    // Deriving the subkeys left l in the chain; the message has to start from zero again.
    aes.restart();

    // An empty message still counts as one block. 65 bytes give 5 blocks with a last length of 1;
    // 80 bytes give 5 with a last length of 16.
    const size_t blocks = length == 0 ? 1 : (length + 15) / 16;
    const size_t last_length = length - (blocks - 1) * 16;
    // Here out is only scratch, since the running value lives in the session. It must not overlap
    // message, whose later blocks are still to be read.
    for (size_t b = 0; b + 1 < blocks; ++b)
        aes.encrypt(message + b * 16, out);

    uint8_t last[16] = {};
    if (last_length > 0) // an empty message may come without a buffer
        std::memcpy(last, message + (blocks - 1) * 16, last_length);
    // A full last block takes k1; a shorter one is padded with 0x80 and zeros and takes k2, so a
    // padded message cannot pass for a full one.
    if (last_length == 16) {
        xor_into(last, k1, 16);
    } else {
        last[last_length] = 0x80;
        xor_into(last, k2, 16);
    }
    aes.encrypt(last, out);
}

void f4(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16], uint8_t z, uint8_t out[16])
{
    uint8_t m[65];
    const size_t n = concat(m, {{u, 32}, {v, 32}, {&z, 1}});
    aesCmac(x, m, n, out);
}

void f5(const uint8_t w[32], const uint8_t n1[16], const uint8_t n2[16], const uint8_t a1[7],
        const uint8_t a2[7], uint8_t macKey[16], uint8_t ltk[16])
{
    uint8_t t[16];
    // The shared secret w is the message here, not the key: the fixed salt condenses it into t,
    // which then keys both outputs.
    aesCmac(f5_salt, w, 32, t);
    uint8_t counter = 0;
    uint8_t m[53];
    const size_t n = concat(
        m, {{&counter, 1}, {f5_key_id, 4}, {n1, 16}, {n2, 16}, {a1, 7}, {a2, 7}, {f5_length, 2}});
    aesCmac(t, m, n, macKey);
    // The counter is the first octet of m, so changing it alone turns the MacKey input into the
    // LTK input.
    m[0] = 1;
    aesCmac(t, m, n, ltk);
}

void f6(const uint8_t w[16], const uint8_t n1[16], const uint8_t n2[16], const uint8_t r[16],
        const uint8_t ioCap[3], const uint8_t a1[7], const uint8_t a2[7], uint8_t out[16])
{
    uint8_t m[65];
    const size_t n = concat(m, {{n1, 16}, {n2, 16}, {r, 16}, {ioCap, 3}, {a1, 7}, {a2, 7}});
    aesCmac(w, m, n, out);
}

uint32_t g2(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16], const uint8_t y[16])
{
    uint8_t m[80], mac[16];
    const size_t n = concat(m, {{u, 32}, {v, 32}, {y, 16}});
    aesCmac(x, m, n, mac);
    // Takes the last four MAC bytes as a number and keeps six decimal digits: 00 0f 42 41 is
    // 1000001 and gives 1.
    const uint32_t low = static_cast<uint32_t>(mac[12]) << 24 |
                         static_cast<uint32_t>(mac[13]) << 16 |
                         static_cast<uint32_t>(mac[14]) << 8 | mac[15];
    return low % 1000000u;
}

void ah(const uint8_t k[16], const uint8_t r[3], uint8_t out[3])
{
    uint8_t block[16] = {};
    // The 3 bytes go into the low end of a zero-padded block, and the hash is the low 3 bytes of
    // the ciphertext.
    std::memcpy(block + 13, r, 3);
    aesEncrypt(k, block);
    std::memcpy(out, block + 13, 3);
}

void addressWithType(const BLE_GAP_ADDRESS *address, uint8_t out[7])
{
    out[0] = static_cast<uint8_t>(address->type & 0xff);
    reverseBytes(out + 1, address->addr, 6);
}

void shortenKey(uint8_t key[16], uint8_t keySize)
{
    // Zeroes from the most significant end: size 7 clears the first 9 bytes, and 16 or more leaves
    // the key unchanged.
    if (keySize < 16)
        std::memset(key, 0, 16u - keySize);
}

} // extern "C"
