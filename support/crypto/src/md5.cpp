/*
 * Implements MD5 as a heap object that carries its own function pointers, so a message can be
 * hashed in pieces. The constructor sets the start state, each update adds to the bit count and
 * compresses full 64-byte blocks, and the final call pads through the same update path and writes
 * the digest. Bytes short of a block wait in ctx.block; their number is not stored but derived
 * from the bit count. The final call neither resets nor frees the object, so one object serves one
 * message.
 */
#include "crypto/hash.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fatal_assert.h"
#include "secure_wipe.h"

#if UINTPTR_MAX == 0xffffffff
/* The object's layout is shared with the callers' compiled code. */
static_assert(offsetof(crypto_hash, ctx) == 12);
static_assert(offsetof(crypto_hash, digest_size) == 100);
#endif

namespace
{

constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void compress(uint32_t state[4], const uint8_t *block)
{
    uint32_t m[16];
    // Words are assembled from bytes, so neither host byte order nor alignment matters: 01 02 03
    // 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i) {
        const uint8_t *p = block + 4 * i;
        m[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            // Each group of 16 steps reads the words in its own order; here i = 16, 17, 18 pick
            // words 1, 6, 11.
            g = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
            break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        // Needs the old a, which is why d was saved in t and a is replaced only afterwards.
        b = b + rotl(a + f + sines[i] + m[g], shifts[i / 16][i & 3]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

crypto_hash *crypto_hash_md5_new(void)
{
    auto *c = static_cast<crypto_hash *>(std::malloc(sizeof(crypto_hash)));
    // malloc leaves ctx.block unset; with the bit count at 0, no byte of it is read before an
    // update writes it.
    CRYPTO_ASSERT(c != nullptr, "c!=((void *)0)");
    c->update = crypto_hash_md5_update;
    c->final = crypto_hash_md5_final;
    c->destroy = md5_destroy;
    c->ctx.bits[0] = 0;
    c->ctx.bits[1] = 0;
    c->ctx.state[0] = 0x67452301;
    c->ctx.state[1] = 0xefcdab89;
    c->ctx.state[2] = 0x98badcfe;
    c->ctx.state[3] = 0x10325476;
    c->digest_size = 16;
    return c;
}

void crypto_hash_md5_update(crypto_hash *hash, const void *data, int len)
{
    if (len <= 0)
        return;
    crypto_md5_context &ctx = hash->ctx;
    const auto *in = static_cast<const uint8_t *>(data);
    auto n = static_cast<uint32_t>(len);
    uint32_t fill = (ctx.bits[0] >> 3) & 63;
    uint32_t low = ctx.bits[0] + (n << 3);
    // A sum smaller than the old count means the low word wrapped, so a carry is due.
    if (low < ctx.bits[0])
        ++ctx.bits[1];
    ctx.bits[0] = low;
    // These are the three bits that n << 3 drops: n = 0x20000000 adds 0 to the low word and 1
    // here.
    ctx.bits[1] += n >> 29;
    // With fill 60 and n 10, four bytes complete the stored block, which is compressed, and the
    // other six start a new one.
    if (fill) {
        uint32_t room = 64 - fill;
        if (n < room) {
            std::memcpy(ctx.block + fill, in, n);
            return;
        }
        std::memcpy(ctx.block + fill, in, room);
        compress(ctx.state, ctx.block);
        in += room;
        n -= room;
    }
    for (; n >= 64; in += 64, n -= 64)
        compress(ctx.state, in);
    std::memcpy(ctx.block, in, n);
}

int crypto_hash_md5_final(crypto_hash *hash, uint8_t *out, int out_size)
{
    if (out_size < static_cast<int>(hash->digest_size))
        return 0;
    crypto_md5_context &ctx = hash->ctx;
    uint8_t count[8];
    // The count is saved before padding, because the padding updates advance ctx.bits too.
    for (int i = 0; i < 8; ++i)
        count[i] = static_cast<uint8_t>(ctx.bits[i / 4] >> (8 * (i % 4)));
    static const uint8_t padding[64] = {0x80};
    uint32_t fill = (ctx.bits[0] >> 3) & 63;
    // Leaves 8 bytes for the count at the end of a block: fill 55 gives pad 1, fill 56 gives 64
    // and so one more block.
    int pad = static_cast<int>(fill < 56 ? 56 - fill : 120 - fill);
    crypto_hash_md5_update(hash, padding, pad);
    crypto_hash_md5_update(hash, count, 8);
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>(ctx.state[i / 4] >> (8 * (i % 4)));
    return 16;
}

void md5_destroy(crypto_hash *hash)
{
    CRYPTO_ASSERT(hash != nullptr, "hash!=((void *)0)");
    crypto::secure_wipe(hash, sizeof *hash);
    std::free(hash);
}
