/*
 * Holds the constants of four prime curves and reduces double-width products modulo each prime.
 * The primes lie close to a power of two, so the high words of a product can be folded onto the
 * low ones by additions and subtractions instead of a division. The modular multiplication calls
 * the matching function through the curve's reduce pointer. Each reduction finishes in normalise,
 * which brings the result into [0, p).
 */
#include "ecc_curve.h"

namespace
{

// The words of every constant run from least to most significant, so the top word of this prime is
// 0xfffffffd. Initialisers are positional and must follow the order p, b, gx, gy, n; words beyond
// the curve's count stay zero.
const ecc_curve secp128r1 = {
    4,
    {0xffffffff, 0xffffffff, 0xffffffff, 0xfffffffd},
    {0x2cee5ed3, 0xd824993c, 0x1079f43d, 0xe87579c1},
    {0xa52c5b86, 0x0c28607c, 0x8b899b2d, 0x161ff752},
    {0xdded7a83, 0xc02da292, 0x5bafeb13, 0xcf5ac839},
    {0x9038a115, 0x75a30d1b, 0x00000000, 0xfffffffe},
    ecc_reduce_p128,
};

const ecc_curve secp192r1 = {
    6,
    {0xffffffff, 0xffffffff, 0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff},
    {0xc146b9b1, 0xfeb8deec, 0x72243049, 0x0fa7e9ab, 0xe59c80e7, 0x64210519},
    {0x82ff1012, 0xf4ff0afd, 0x43a18800, 0x7cbf20eb, 0xb03090f6, 0x188da80e},
    {0x1e794811, 0x73f977a1, 0x6b24cdd5, 0x631011ed, 0xffc8da78, 0x07192b95},
    {0xb4d22831, 0x146bc9b1, 0x99def836, 0xffffffff, 0xffffffff, 0xffffffff},
    ecc_reduce_p192,
};

const ecc_curve secp256r1 = {
    8,
    {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000, 0x00000000, 0x00000000, 0x00000001,
     0xffffffff},
    {0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0, 0x769886bc, 0xb3ebbd55, 0xaa3a93e7,
     0x5ac635d8},
    {0xd898c296, 0xf4a13945, 0x2deb33a0, 0x77037d81, 0x63a440f2, 0xf8bce6e5, 0xe12c4247,
     0x6b17d1f2},
    {0x37bf51f5, 0xcbb64068, 0x6b315ece, 0x2bce3357, 0x7c0f9e16, 0x8ee7eb4a, 0xfe1a7f9b,
     0x4fe342e2},
    {0xfc632551, 0xf3b9cac2, 0xa7179e84, 0xbce6faad, 0xffffffff, 0xffffffff, 0x00000000,
     0xffffffff},
    ecc_reduce_p256,
};

const ecc_curve secp384r1 = {
    12,
    {0xffffffff, 0x00000000, 0x00000000, 0xffffffff, 0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff,
     0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
    {0xd3ec2aef, 0x2a85c8ed, 0x8a2ed19d, 0xc656398d, 0x5013875a, 0x0314088f, 0xfe814112, 0x181d9c6e,
     0xe3f82d19, 0x988e056b, 0xe23ee7e4, 0xb3312fa7},
    {0x72760ab7, 0x3a545e38, 0xbf55296c, 0x5502f25d, 0x82542a38, 0x59f741e0, 0x8ba79b98, 0x6e1d3b62,
     0xf320ad74, 0x8eb1c71e, 0xbe8b0537, 0xaa87ca22},
    {0x90ea0e5f, 0x7a431d7c, 0x1d7e819d, 0x0a60b1ce, 0xb5f0b8c0, 0xe9da3113, 0x289a147c, 0xf8f41dbd,
     0x9292dc29, 0x5d9e98bf, 0x96262c6f, 0x3617de4a},
    {0xccc52973, 0xecec196a, 0x48b0a77a, 0x581a0db2, 0xf4372ddf, 0xc7634d81, 0xffffffff, 0xffffffff,
     0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
    ecc_reduce_p384,
};

/* One term of a reduction identity: coef times the words of the product named by idx
 * (least significant first; -1 for a zero word). */
struct Term {
    int coef;
    int8_t idx[ecc_max_words];
};

constexpr int8_t z = -1;

/* Brings value = carry * 2^(32n) + r into [0, p). The carry is small and signed. */
void normalise(uint32_t *r, int64_t carry, const ecc_curve &c)
{
    const int n = c.words;
    // The carry changes only when the addition wraps past 2^(32n), so one pass may leave it
    // negative and the loop goes on.
    while (carry < 0)
        carry += mp_add(r, r, c.p, n);
    while (carry > 0)
        carry -= mp_sub(r, r, c.p, n);
    // With the carry gone, r may still lie between p and 2^(32n), and results must be unique for
    // comparisons to work.
    while (mp_cmp(r, c.p, n) >= 0)
        mp_sub(r, r, c.p, n);
}

template <int N>
void reduce_terms(uint32_t *r, const uint32_t *t, const Term (&terms)[N], const ecc_curve &c)
{
    int64_t acc = 0;
    for (int i = 0; i < c.words; ++i) {
        for (const Term &term : terms) {
            // Index entries beyond the curve's word count are zero rather than z in the shorter
            // tables, but the loop over c.words never reaches them.
            if (term.idx[i] >= 0)
                acc += term.coef * int64_t{t[term.idx[i]]};
        }
        // A sum of -1 stores 0xffffffff and leaves -1 after the shift, which borrows one from the
        // next word.
        r[i] = static_cast<uint32_t>(acc);
        acc >>= 32; /* arithmetic: the running sum may be negative */
    }
    normalise(r, acc, c);
}

/* p192 = 2^192 - 2^64 - 1, the identities in 32-bit words. */
constexpr Term p192_terms[] = {
    {1, {0, 1, 2, 3, 4, 5}},
    {1, {6, 7, 6, 7, z, z}},
    {1, {z, z, 8, 9, 8, 9}},
    {1, {10, 11, 10, 11, 10, 11}},
};

// p384 = 2^384 - 2^128 - 2^96 + 2^32 - 1, so word 12 counts as 2^128 + 2^96 - 2^32 + 1: it appears
// with plus at positions 4, 3 and 0 and with minus at position 1.
constexpr Term p384_terms[] = {
    {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {2, {z, z, z, z, 21, 22, 23, z, z, z, z, z}},
    {1, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    {1, {21, 22, 23, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    {1, {z, 23, z, 20, 12, 13, 14, 15, 16, 17, 18, 19}},
    {1, {z, z, z, z, 20, 21, 22, 23, z, z, z, z}},
    {1, {20, z, z, 21, 22, 23, z, z, z, z, z, z}},
    {-1, {23, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
    {-1, {z, 20, 21, 22, 23, z, z, z, z, z, z, z}},
    {-1, {z, z, z, 23, 23, z, z, z, z, z, z, z}},
};

} // namespace

// The size is four times the curve's word count. The result points to static constants and is
// never freed; callers must test for nullptr.
const ecc_curve *ecc_curve_for_size(int size)
{
    switch (size) {
    case 16:
        return &secp128r1;
    case 24:
        return &secp192r1;
    case 32:
        return &secp256r1;
    case 48:
        return &secp384r1;
    default:
        return nullptr;
    }
}

/* p128 = 2^128 - 2^97 - 1, so 2^128 = 2^97 + 1: fold the high half h into l + h + h * 2^97
 * until nothing is left above 128 bits. */
void ecc_reduce_p128(uint32_t *r, uint32_t *t, const ecc_curve &c)
{
    // Each pass shortens the high half by about 31 bits, so the loop ends after a few rounds.
    while (!mp_is_zero(t + 4, 4)) {
        // The high half is copied first because the addition below overwrites t in place.
        uint32_t h[4] = {t[4], t[5], t[6], t[7]};
        // A shift by 97 bits is three whole words and one bit. With t[4] = 1 and the rest zero,
        // this gives shifted[3] = 2, and the pass leaves t = {1, 0, 0, 2}, which is 2^97 + 1.
        uint32_t shifted[8] = {0,
                               0,
                               0,
                               h[0] << 1,
                               (h[1] << 1) | (h[0] >> 31),
                               (h[2] << 1) | (h[1] >> 31),
                               (h[3] << 1) | (h[2] >> 31),
                               h[3] >> 31};
        uint64_t acc = 0;
        for (int i = 0; i < 8; ++i) {
            acc += uint64_t{i < 4 ? t[i] : 0} + (i < 4 ? h[i] : 0) + shifted[i];
            t[i] = static_cast<uint32_t>(acc);
            acc >>= 32;
        }
    }
    for (int i = 0; i < 4; ++i)
        r[i] = t[i];
    normalise(r, 0, c);
}

void ecc_reduce_p192(uint32_t *r, uint32_t *t, const ecc_curve &c)
{
    reduce_terms(r, t, p192_terms, c);
}

/* p256 = 2^256 - 2^224 + 2^192 + 2^96 - 1: the upper eight words fold into the lower eight by
 * the standard identities, written out word by word (the pairing's ECDH spends most of its
 * modular multiplications here). */
void ecc_reduce_p256(uint32_t *r, uint32_t *t, const ecc_curve &c)
{
    const int64_t c0 = t[0], c1 = t[1], c2 = t[2], c3 = t[3], c4 = t[4], c5 = t[5], c6 = t[6],
                  c7 = t[7], c8 = t[8], c9 = t[9], c10 = t[10], c11 = t[11], c12 = t[12],
                  c13 = t[13], c14 = t[14], c15 = t[15];
    // Signed 64-bit copies let the words be subtracted directly. With only c8 = 1 the result is
    // {1, 0, 0, 0xffffffff, 0xffffffff, 0xffffffff, 0xfffffffe, 0}, which is 2^224 - 2^192 - 2^96
    // + 1, the remainder of 2^256.
    int64_t acc = c0 + c8 + c9 - c11 - c12 - c13 - c14;
    r[0] = static_cast<uint32_t>(acc);
    acc >>= 32; /* arithmetic: the running sum may be negative */
    acc += c1 + c9 + c10 - c12 - c13 - c14 - c15;
    r[1] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c2 + c10 + c11 - c13 - c14 - c15;
    r[2] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c3 + 2 * (c11 + c12) + c13 - c15 - c8 - c9;
    r[3] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c4 + 2 * (c12 + c13) + c14 - c9 - c10;
    r[4] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c5 + 2 * (c13 + c14) + c15 - c10 - c11;
    r[5] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c6 + 3 * c14 + 2 * c15 + c13 - c8 - c9;
    r[6] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += c7 + 3 * c15 + c8 - c10 - c11 - c12 - c13;
    r[7] = static_cast<uint32_t>(acc);
    acc >>= 32;
    // The last carry has the weight 2^256 and can have either sign.
    normalise(r, acc, c);
}

void ecc_reduce_p384(uint32_t *r, uint32_t *t, const ecc_curve &c)
{
    reduce_terms(r, t, p384_terms, c);
}
