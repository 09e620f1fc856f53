/*
 * Converts between bytes and padded Base64 text, with one alphabet string as the source for both
 * directions. The encoder indexes the string directly, while the decoder looks characters up in
 * tables derived from it at compile time. Neither function takes an output size, so the caller
 * must provide the room: encoding writes four characters for each started group of three bytes,
 * plus a terminating zero.
 */
#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace
{

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A value of 0 is both the entry for 'A' and the default for characters outside the alphabet, so
// membership needs its own bitmap.
struct DecodeTables {
    std::array<uint32_t, 8> member{}; /* one bit per character of the alphabet */
    std::array<uint8_t, 256> value{};
};

/* Built by the compiler, so the decoder needs no first-call set-up shared between threads. */
constexpr DecodeTables make_decode_tables()
{
    DecodeTables t;
    for (int i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(alphabet[i]);
        // The top three bits of the character pick the word and the low five the bit: 'A' is 65,
        // so it sets bit 1 of member[2].
        t.member[c >> 5] |= uint32_t{1} << (c & 31);
        t.value[c] = static_cast<uint8_t>(i);
    }
    return t;
}

constexpr DecodeTables decode_tables = make_decode_tables();

inline bool in_alphabet(unsigned char c)
{
    return (decode_tables.member[c >> 5] >> (c & 31)) & 1;
}

} // namespace

void base64_encode(const unsigned char *data, int len, char *out)
{
    int i = 0;
    for (; len - i >= 3; i += 3) {
        uint32_t g = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *out++ = alphabet[g >> 18];
        *out++ = alphabet[(g >> 12) & 63];
        *out++ = alphabet[(g >> 6) & 63];
        *out++ = alphabet[g & 63];
    }
    if (len - i == 1) {
        uint32_t g = uint32_t{data[i]} << 16;
        *out++ = alphabet[g >> 18];
        *out++ = alphabet[(g >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (len - i == 2) {
        uint32_t g = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        *out++ = alphabet[g >> 18];
        *out++ = alphabet[(g >> 12) & 63];
        *out++ = alphabet[(g >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
}

// Returns 1 when the text stops inside a group that cannot be completed, otherwise 0. The number
// of bytes written is not reported.
int base64_decode(const char *text, int len, unsigned char *out)
{
    if (len <= 0 || text[0] == '=')
        return 0;
    uint32_t acc = 0;
    int pending = 0;
    for (int i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Two characters carry 12 bits, of which the low 4 are filler: "TQ==" gives 19 * 64 +
            // 16 = 1232, and 1232 >> 4 is 77, the letter M.
            if (pending == 2) {
                *out = static_cast<unsigned char>(acc >> 4);
                return 0;
            }
            if (pending == 3) {
                out[0] = static_cast<unsigned char>(acc >> 10);
                out[1] = static_cast<unsigned char>(acc >> 2);
                return 0;
            }
            return pending == 1 ? 1 : 0;
        }
        // Line breaks and other foreign characters are skipped without counting towards the group
        // of four.
        if (!in_alphabet(c))
            continue;
        acc = (acc << 6) | decode_tables.value[c];
        if (++pending == 4) {
            *out++ = static_cast<unsigned char>(acc >> 16);
            *out++ = static_cast<unsigned char>(acc >> 8);
            *out++ = static_cast<unsigned char>(acc);
            acc = 0;
            pending = 0;
        }
    }
    return pending ? 1 : 0;
}
