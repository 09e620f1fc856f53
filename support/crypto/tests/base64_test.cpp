/*
 * Tests base64 encoding and decoding against published vectors, an oracle and a table of malformed
 * inputs. The helpers prefill their output with a marker byte, so that the terminator and the
 * extent of what was written can be checked as well as the content. Decoding reports no length, so
 * decode finds it from the first marker left.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oracle.h"

namespace
{

std::string encode(const std::string &s)
{
    // Exactly the encoded size plus the terminator: 4 input bytes give 4 * 2 + 1 = 9.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '#');
    base64_encode(reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()),
                  out.data());
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

struct Decoded {
    int result;
    std::string bytes; // the output up to the first untouched byte
};

Decoded decode(const std::string &textin)
{
    unsigned char out[64];
    std::memset(out, 0xfe, sizeof out);
    Decoded d;
    d.result = base64_decode(textin.data(), static_cast<int>(textin.size()), out);
    std::size_t n = 0;
    // Works only for expected output without the byte 0xfe, which holds for the text used here.
    while (n < sizeof out && out[n] != 0xfe)
        ++n;
    d.bytes.assign(reinterpret_cast<char *>(out), n);
    return d;
}

// RFC 4648 section 10.
TEST(Base64, EncodesPublishedVectors)
{
    const char *vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_EQ(encode(v[0]), v[1]);
        if (*v[0]) {
            Decoded d = decode(v[1]);
            EXPECT_EQ(d.result, 0) << v[1];
            EXPECT_EQ(d.bytes, v[0]);
        }
    }
    char out[1] = {'#'};
    // A negative length counts as empty: only the terminator is written.
    base64_encode(nullptr, -1, out);
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, EncodingAgreesWithOracle)
{
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes data = random_bytes(n, static_cast<uint32_t>(n) + 1);
        std::string out(4 * ((n + 2) / 3) + 1, '#');
        base64_encode(data.data(), static_cast<int>(n), out.data());
        // Building from c_str stops at the first zero byte, so a terminator written too early or
        // not at all fails the comparison.
        EXPECT_EQ(std::string(out.c_str()), oracle::base64(data)) << n;
    }
}

TEST(Base64, DecodingEdgeCases)
{
    // A result of 1 marks an incomplete last group; the groups before it are still delivered, as
    // with "Zm9vYm".
    struct Case {
        std::string in;
        int result;
        std::string bytes;
    } cases[] = {
        {"", 0, ""},
        {"=Zm9v", 0, ""},
        {"Zm\n9v", 0, "foo"}, // characters outside the alphabet are skipped
        {"Zm9vY", 1, "foo"},  // a lone pending character
        {"Zm9vYm", 1, "foo"}, // 4n + 2 characters without padding
        {"Zg==", 0, "f"},
        {"Zm8=", 0, "fo"},
        {"Zm9vY=", 1, "foo"},    // padding after one character of a group
        {"Zm9v=Zm9v", 0, "foo"}, // decoding stops at the first "="
        {"!!!!", 0, ""},
    };
    for (const Case &tc : cases) {
        Decoded d = decode(tc.in);
        EXPECT_EQ(d.result, tc.result) << tc.in;
        EXPECT_EQ(d.bytes, tc.bytes) << tc.in;
    }
    unsigned char out[4] = {0xfe, 0xfe, 0xfe, 0xfe};
    // The length argument decides, not the text: with 0 or less nothing is decoded and out keeps
    // its marker.
    EXPECT_EQ(base64_decode("Zg==", 0, out), 0);
    EXPECT_EQ(base64_decode("Zg==", -3, out), 0);
    EXPECT_EQ(out[0], 0xfe);
}

} // namespace
