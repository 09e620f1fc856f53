/*
 * Computes SHA-1 over data that arrives in pieces of any size. Init sets the chaining words,
 * Update hashes full 64-byte blocks and keeps the remainder in the context, and Final pads through
 * Update and writes the digest. A context must pass through Init again before it hashes another
 * message.
 */
#include "sha1.h"

#include <cstring>

static_assert(sizeof(sha1_context) == 88, "count, chaining words, block");

namespace
{

uint32_t rol(uint32_t v, int n)
{
    // n must be 1 to 31, since a shift by 32 is undefined; the calls here pass 1, 5 and 30.
    return (v << n) | (v >> (32 - n));
}

uint32_t load_be(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void store_be(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void transform(uint32_t state[5], const uint8_t *block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be(block + 4 * i);
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

extern "C" void SHA1_Init(sha1_context *ctx)
{
    ctx->count = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
}

extern "C" void SHA1_Update(sha1_context *ctx, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Taken before count moves: this is how many bytes the buffer already holds.
    size_t used = ctx->count % 64;
    ctx->count += static_cast<uint32_t>(length);
    if (used > 0) {
        // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 start the next
        // one.
        size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(ctx->buffer + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64)
            return;
        transform(ctx->state, ctx->buffer);
    }
    for (; length >= 64; p += 64, length -= 64)
        transform(ctx->state, p);
    std::memcpy(ctx->buffer, p, length);
}

extern "C" uint8_t *SHA1_Final(sha1_context *ctx)
{
    // Read before padding, because the padding calls also advance count.
    uint32_t bits = ctx->count * 8u;
    static const uint8_t pad[64] = {0x80};
    size_t used = ctx->count % 64;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes held it adds 53; with 60
    // held it adds 60, which fills one block and leaves 56 in the next. The most it adds is 64,
    // the size of pad.
    SHA1_Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8] = {0, 0, 0, 0};
    store_be(length + 4, bits);
    SHA1_Update(ctx, length, sizeof length);
    for (int i = 0; i < 5; ++i)
        store_be(ctx->buffer + 4 * i, ctx->state[i]);
    return ctx->buffer;
}

extern "C" int SHA1_To_Hex(const uint8_t *digest, char *hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xf];
    }
    hex[2 * SHA1_DIGEST_SIZE] = '\0';
    return 0;
}
