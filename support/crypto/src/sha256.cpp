/*
 * Hashes a list of buffers as one continuous message and writes the 32-byte SHA-256 digest.
 * sha256_vector feeds the pieces in order through absorb, which compresses full 64-byte blocks and
 * keeps the rest in a context on the stack; it then pads, appends the length and reads the digest
 * out of the state. Where one piece ends and the next begins does not affect the result. The
 * output is written only after all input has been read.
 */
#include "crypto/hash.h"

#include <cstring>

#include "secure_wipe.h"

namespace
{

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

struct Sha256Context {
    // Counts compressed blocks only; the bytes still waiting in buffer are added from fill at the
    // end.
    uint64_t bits;
    uint32_t state[8];
    uint8_t buffer[64];
    // Stays below 64 between absorb calls, since a full buffer is compressed at once; the padding
    // relies on that room for its first byte.
    size_t fill;
};

inline uint32_t ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

void sha256_compress(uint32_t state[8], const uint8_t *block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const uint8_t *p = block + 4 * i;
        w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Uses earlier words only: w[16] comes from w[0], w[1], w[9] and w[14].
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + w[i];
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void absorb(Sha256Context &ctx, const uint8_t *in, size_t n)
{
    while (n > 0) {
        // Input may bypass the buffer only while it is empty, or blocks would be compressed out of
        // order. With fill 60 and n 100, 4 bytes complete the buffer, 64 go straight in and 32
        // wait.
        if (ctx.fill == 0 && n >= 64) {
            sha256_compress(ctx.state, in);
            ctx.bits += 512;
            in += 64;
            n -= 64;
            continue;
        }
        size_t take = 64 - ctx.fill < n ? 64 - ctx.fill : n;
        std::memcpy(ctx.buffer + ctx.fill, in, take);
        ctx.fill += take;
        in += take;
        n -= take;
        if (ctx.fill == 64) {
            sha256_compress(ctx.state, ctx.buffer);
            ctx.bits += 512;
            ctx.fill = 0;
        }
    }
}

} // namespace

void sha256_vector(size_t num_elem, const uint8_t *addr[], const size_t *len, uint8_t *mac)
{
    Sha256Context ctx = {0,
                         {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c,
                          0x1f83d9ab, 0x5be0cd19},
                         {},
                         0};
    for (size_t i = 0; i < num_elem; ++i)
        absorb(ctx, addr[i], len[i]);
    // Must be taken before the 0x80 byte raises fill: 70 bytes give 512 + 8 * 6 = 560 bits.
    const uint64_t total = ctx.bits + 8 * static_cast<uint64_t>(ctx.fill);
    ctx.buffer[ctx.fill++] = 0x80;
    // The length takes the last 8 bytes of a block. A 55-byte message has fill 56 here and ends in
    // this block; a 56-byte one has 57 and needs another.
    if (ctx.fill > 56) {
        std::memset(ctx.buffer + ctx.fill, 0, 64 - ctx.fill);
        sha256_compress(ctx.state, ctx.buffer);
        ctx.fill = 0;
    }
    std::memset(ctx.buffer + ctx.fill, 0, 56 - ctx.fill);
    for (int i = 0; i < 8; ++i)
        ctx.buffer[56 + i] = static_cast<uint8_t>(total >> (56 - 8 * i));
    sha256_compress(ctx.state, ctx.buffer);
    for (int i = 0; i < 32; ++i)
        mac[i] = static_cast<uint8_t>(ctx.state[i / 4] >> (24 - 8 * (i % 4)));
    // For an HMAC, the state and buffer derive from the key.
    crypto::secure_wipe(&ctx, sizeof ctx);
}
