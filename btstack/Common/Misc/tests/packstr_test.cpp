/*
 * Checks strings packed two characters to a 16-bit unit, the masking of a PIN with a link key held
 * in such units, and the measuring of a dial string read through a callback. Packed builds the
 * inputs of the string tests from plain text. The limits are tested by filling buffers with a
 * pattern and looking just past the place where writing must stop.
 */
#include "blm_meacx.h"
#include "blm_packstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// A packed buffer filled from a text, with room to spare.
struct Packed {
    // Sixteen units hold 31 characters and a terminator. The units are zeroed before this body
    // runs, because member initializers come first.
    explicit Packed(const char *text = "") { strtopack2(units, 16, text, 31); }
    uint16_t units[16] = {};
};

TEST(PackedStrings, LayoutAndLength)
{
    Packed s("abc");
    // The character with the even index takes the low byte and the next one the high byte. An odd
    // length leaves a zero high byte that ends the string, as with 'c' in the next unit.
    EXPECT_EQ(s.units[0], 'a' | ('b' << 8));
    EXPECT_EQ(s.units[1], 'c');
    EXPECT_EQ(packget2(s.units, 2), 'c');
    EXPECT_EQ(packlen2(Packed().units), 0);
    EXPECT_EQ(packlen2(Packed("x").units), 1);
    packset2(s.units, 1, 'z');
    EXPECT_EQ(s.units[0], 'a' | ('z' << 8));
}

TEST(PackedStrings, AddCompareAndCopy)
{
    Packed four("abcd");
    // The results agree with the unit that holds the terminator: five characters end at index 5,
    // in unit 2, and six end at index 6, in unit 3.
    EXPECT_EQ(packadd2(four.units, 'e'), 2);
    EXPECT_EQ(packget2(four.units, 4), 'e');
    EXPECT_EQ(packadd2(four.units, 'f'), 3);
    EXPECT_EQ(packlen2(four.units), 6);

    EXPECT_EQ(packcompare2(Packed("abc").units, Packed("abc").units), 0);
    EXPECT_EQ(packcompare2(Packed("abd").units, Packed("abc").units), 1);
    EXPECT_EQ(packcompare2(Packed("ab").units, Packed("abc").units), -1);
    EXPECT_EQ(packcompare2(Packed("\xE9").units, Packed("a").units), 1); // unsigned bytes

    Packed d("0123456789");
    // Copies from index 1 of the source to index 1 of the target, stops at the end of the source
    // after two characters and terminates there, which cuts off the old digits from "3" on.
    EXPECT_EQ(packcpy2(d.units, 1, Packed("xyz").units, 1, 10), 2);
    char text[16];
    packtostr2(text, sizeof text, d.units, 0, 15);
    EXPECT_STREQ(text, "0yz");
    // A count of 0 still writes the terminator, so the target becomes empty.
    EXPECT_EQ(packcpy2(d.units, 0, Packed("xyz").units, 0, 0), 0);
    EXPECT_EQ(packlen2(d.units), 0);

    Packed n("abcdef");
    // The literal is split so that the 4 is not read as part of the octal escape before it.
    const Packed gap("12\0"
                     "4");
    // The counted copy includes the zero character and adds no terminator of its own: "abcdef"
    // becomes a, 1, 2, zero, e, f.
    EXPECT_EQ(packncpy2(n.units, 1, gap.units, 0, 3), 3);
    EXPECT_EQ(packget2(n.units, 3), 0); // the zero character copied
    EXPECT_EQ(packget2(n.units, 4), 'e');
    EXPECT_EQ(packncpy2(n.units, 0, gap.units, 0, 0), 0);
}

TEST(PackedStrings, ConversionLimits)
{
    uint16_t units[8];
    memset(units, 0xFF, sizeof units);
    // Four units have room for eight characters, one of them the terminator, so 7 are kept
    // although 20 are allowed. In the next call the limit of 3 is the smaller one, and a null text
    // then leaves the units as they were.
    strtopack2(units, 4, "abcdefghijkl", 20);
    EXPECT_EQ(packlen2(units), 7);
    EXPECT_EQ(units[4], 0xFFFF); // nothing past the four units
    strtopack2(units, 4, "abcdefghijkl", 3);
    EXPECT_EQ(packlen2(units), 3);
    strtopack2(units, 4, nullptr, 3);
    EXPECT_EQ(packlen2(units), 3);

    char text[8];
    memset(text, 'X', sizeof text);
    // The size of 5 includes the terminator, so four characters fit and text[5] keeps its fill.
    packtostr2(text, 5, Packed("abcdefgh").units, 0, 10);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(text[5], 'X');
    packtostr2(text, 5, Packed("abcdefgh").units, 2, 2);
    EXPECT_STREQ(text, "cd");
    EXPECT_EQ(strget("abc", 1), 'b');
}

TEST(PinMasking, RoundTripWithALinkKey)
{
    const uint8_t key[16] = {0x31, 0xAA, 0x00, 0xBB, 0x35, 0xCC, 0x99, 0xDD,
                             0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04};
    uint16_t mask[8];
    // Puts the even key bytes in the low half of each unit. PIN byte i is XORed with that low
    // half, which is key[2 * i].
    for (int i = 0; i < 8; ++i)
        mask[i] = static_cast<uint16_t>(key[2 * i] | (key[2 * i + 1] << 8));
    const uint8_t pin[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // One byte longer than the PIN, because both directions write a zero after the last byte.
    uint8_t masked[9];
    BLM_MEACX_Misc_EncryptPIN(masked, pin, 8, mask);
    EXPECT_EQ(masked[0], 0); // '1' ^ 0x31: kept by length, not as a string
    // The low half of the second unit is 0x00, so this digit comes through unchanged.
    EXPECT_EQ(masked[1], '2');
    EXPECT_EQ(masked[2], '3' ^ 0x35);
    EXPECT_EQ(masked[8], 0);

    uint16_t low_only[8];
    for (int i = 0; i < 8; ++i)
        low_only[i] = static_cast<uint16_t>(mask[i] & 0xFF);
    uint8_t again[9];
    BLM_MEACX_Misc_EncryptPIN(again, pin, 8, low_only);
    EXPECT_EQ(memcmp(masked, again, 9), 0); // the high bytes have no effect

    uint8_t back[9];
    BLM_MEACX_Misc_DecryptPIN(back, masked, 8, mask);
    EXPECT_EQ(memcmp(back, pin, 8), 0);
    EXPECT_EQ(back[8], 0);
}

uint16_t char_of(void *context, uint16_t index)
{
    // The cast to an unsigned byte keeps characters above 0x7F from being sign-extended to 16
    // bits. Reading at the text's length gives the terminating zero.
    return static_cast<uint8_t>(static_cast<const std::string *>(context)->c_str()[index]);
}

TEST(DialString, Length)
{
    // The length is counted from start and excludes the semicolon: "ATD0123;" from index 3 gives
    // 4. A trailing G or IG, in either case for the pair, is counted in.
    struct Case {
        std::string text;
        uint16_t start;
        uint16_t length;
    } cases[] = {
        {"+33612345678;", 0, 12},
        {">+33612345678;", 0, 13},
        {"+33612345678IG;", 0, 14},
        {"+33612345678ig", 0, 14},
        {"+33612345678G;", 0, 13},
        {"ATD0123;", 3, 4},
        {"*#06#(p,w)tT-", 0, 13},
        {";", 0, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The callback takes a non-const pointer, so it gets a copy of the const case's text.
        std::string text = c.text;
        EXPECT_EQ(BLM_MEACX_GetGSMPhoneNumberLengthEx(&text, c.start, char_of), c.length);
    }
    const uint16_t expected[6] = {0x3F0B, 0x03FF, 0x001F, 0x0091, 0x001F, 0x0091};
    EXPECT_EQ(memcmp(cBLMMeAcxGSMPhoneNumberChars, expected, sizeof expected), 0);
}

} // namespace
