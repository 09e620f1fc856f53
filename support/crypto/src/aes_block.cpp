#include "aes_block.h"

#include <array>

#include "fatal_assert.h"
#include "secure_wipe.h"

namespace
{

constexpr uint8_t xtime(uint8_t x)
{
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

struct Tables {
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> inv_sbox{};
    std::array<uint32_t, 256> te{}; /* MixColumns times S-box, column bytes 2,1,1,3 */
    std::array<uint32_t, 256> td{}; /* InvMixColumns times inverse S-box, 14,9,13,11 */
};

/* The tables are built by the compiler from the field arithmetic rather than typed in. */
constexpr Tables make_tables()
{
    Tables t;
    for (int x = 0; x < 256; ++x) {
        /* x^254 is the multiplicative inverse, and maps 0 to 0 as the S-box needs. */
        uint8_t inv = 1;
        for (int i = 0; i < 254; ++i)
            inv = gf_mul(inv, static_cast<uint8_t>(x));
        uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                         rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.sbox[x];
        t.te[x] = (uint32_t{gf_mul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) |
                  gf_mul(s, 3);
        uint8_t i = t.inv_sbox[x];
        t.td[x] = (uint32_t{gf_mul(i, 14)} << 24) | (uint32_t{gf_mul(i, 9)} << 16) |
                  (uint32_t{gf_mul(i, 13)} << 8) | gf_mul(i, 11);
    }
    return t;
}

constexpr Tables tables = make_tables();

/* One table per direction; the other three column positions are rotations of it, which the
 * ARM barrel shifter applies for free. */
inline uint32_t ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint32_t load_be(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t sub_word(uint32_t w)
{
    const auto &s = tables.sbox;
    return (uint32_t{s[w >> 24]} << 24) | (uint32_t{s[(w >> 16) & 0xff]} << 16) |
           (uint32_t{s[(w >> 8) & 0xff]} << 8) | s[w & 0xff];
}

inline uint32_t inv_mix_column(uint32_t w)
{
    /* td applies the inverse S-box first, so feed it S-box outputs to cancel it. */
    const auto &s = tables.sbox;
    const auto &td = tables.td;
    return td[s[w >> 24]] ^ ror(td[s[(w >> 16) & 0xff]], 8) ^ ror(td[s[(w >> 8) & 0xff]], 16) ^
           ror(td[s[w & 0xff]], 24);
}

int rounds_for(unsigned int keybits)
{
    switch (keybits) {
    case 128:
        return 10;
    case 192:
        return 12;
    case 256:
        return 14;
    default:
        return 0;
    }
}

/* The schedule a key length at a time, the length known to the compiler: no index arithmetic
 * left at run time, and the board has no divide instruction. */
template <int nk> void expand_key(uint32_t *w, const uint8_t *key, int total)
{
    for (int i = 0; i < nk; ++i)
        w[i] = load_be(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; i += nk) {
        w[i] = w[i - nk] ^ sub_word(ror(w[i - 1], 24)) ^ (uint32_t{rcon} << 24);
        rcon = xtime(rcon);
        for (int j = 1; j < nk && i + j < total; ++j) {
            uint32_t t = w[i + j - 1];
            if (nk > 6 && j == 4)
                t = sub_word(t);
            w[i + j] = w[i + j - nk] ^ t;
        }
    }
}

} // namespace

int aes_setkey_enc(crypto_cipher *ctx, const uint8_t *key, unsigned int keybits)
{
    if (!ctx || !key)
        return -1;
    int rounds = rounds_for(keybits);
    if (!rounds)
        return -2;
    crypto_aes_state &st = ctx->state.aes;
    const int total = 4 * (rounds + 1);
    uint32_t *w = st.enc_keys;
    switch (keybits) {
    case 128:
        expand_key<4>(w, key, total);
        break;
    case 192:
        expand_key<6>(w, key, total);
        break;
    default:
        expand_key<8>(w, key, total);
        break;
    }
    st.rounds = rounds;
    return 0;
}

int aes_setkey_dec(crypto_cipher *ctx, const uint8_t *key, unsigned int keybits)
{
    crypto_cipher tmp;
    int ret = aes_setkey_enc(&tmp, key, keybits);
    if (ret)
        return ret;
    if (!ctx)
        return -1;
    const crypto_aes_state &enc = tmp.state.aes;
    crypto_aes_state &st = ctx->state.aes;
    const int rounds = enc.rounds;
    for (int r = 0; r <= rounds; ++r) {
        for (int j = 0; j < 4; ++j) {
            uint32_t w = enc.enc_keys[4 * (rounds - r) + j];
            st.dec_keys[4 * r + j] = (r == 0 || r == rounds) ? w : inv_mix_column(w);
        }
    }
    st.rounds = rounds;
    crypto::secure_wipe(&tmp, sizeof tmp);
    return 0;
}

namespace
{

/* The rounds of both directions. Column j of a round reads the state words j, j + step,
 * j + 2 and j + 3 * step (mod 4): step 1 is ShiftRows, step 3 its inverse. */
template <int step>
void crypt_block(const uint32_t *rk, int rounds, const std::array<uint32_t, 256> &table,
                 const std::array<uint8_t, 256> &box, const uint8_t in[16], uint8_t out[16])
{
    uint32_t s[4], t[4];
    for (int j = 0; j < 4; ++j)
        s[j] = load_be(in + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        for (int j = 0; j < 4; ++j) {
            t[j] = table[s[j] >> 24] ^ ror(table[(s[(j + step) & 3] >> 16) & 0xff], 8) ^
                   ror(table[(s[(j + 2) & 3] >> 8) & 0xff], 16) ^
                   ror(table[s[(j + 3 * step) & 3] & 0xff], 24) ^ rk[j];
        }
        for (int j = 0; j < 4; ++j)
            s[j] = t[j];
    }
    rk += 4;
    for (int j = 0; j < 4; ++j) {
        uint32_t w = (uint32_t{box[s[j] >> 24]} << 24) |
                     (uint32_t{box[(s[(j + step) & 3] >> 16) & 0xff]} << 16) |
                     (uint32_t{box[(s[(j + 2) & 3] >> 8) & 0xff]} << 8) |
                     box[s[(j + 3 * step) & 3] & 0xff];
        store_be(out + 4 * j, w ^ rk[j]);
    }
}

} // namespace

void AES_encrypt(const crypto_cipher *ctx, const uint8_t in[16], uint8_t out[16])
{
    CRYPTO_ASSERT(in && out && ctx, "in && out && ctx");
    const crypto_aes_state &st = ctx->state.aes;
    crypt_block<1>(st.enc_keys, st.rounds, tables.te, tables.sbox, in, out);
}

void AES_decrypt(const crypto_cipher *ctx, const uint8_t in[16], uint8_t out[16])
{
    CRYPTO_ASSERT(in && out && ctx, "in && out && ctx");
    const crypto_aes_state &st = ctx->state.aes;
    crypt_block<3>(st.dec_keys, st.rounds, tables.td, tables.inv_sbox, in, out);
}
