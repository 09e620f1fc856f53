/*
 * Checks the SMS PDU encoder and decoder on strings of hex digits. Small helpers give the library
 * fixed buffers and turn the results into std::string, so tests can compare them with octets
 * worked out by hand. The header for split texts lives in the global Pdu_UserDataHeader, which the
 * encoder picks up, so the fixture clears it before each test. The last two tests compare both
 * directions with gammu, run through Python.
 */
#include "blm_sms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_oracle.h"

namespace
{

const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.c_str());
}

// A length of 0 takes the text up to its zero and lets the coding follow from its characters. With
// a length given, as for "ab" with 2, the octets go out unchanged as 8-bit data.
std::string encode(const std::string &number, const std::string &text, uint32_t mode,
                   uint32_t length = 0)
{
    char out[BLM_SMS_PDU_SIZE];
    BLM_SMS_EncodePdu(out, sizeof out, number.c_str(), u8(text), length, mode);
    return out;
}

struct Decoded {
    int32_t result;
    std::string sender, timestamp, body; // body: bodyLength bytes
    std::string text;                    // body up to its zero
    BLM_SMS_DECODED record;
};

// The three buffers are static, so the pointers kept in record stay valid after the return but
// show the contents of the latest call. The strings are copies and belong to one result.
Decoded decode(const std::string &pdu, uint32_t mode)
{
    static char sender[BLM_SMS_SENDER_SIZE], stamp[BLM_SMS_TIMESTAMP_SIZE];
    static uint8_t body[BLM_SMS_BODY_SIZE];
    Decoded d{};
    d.record.sender = sender;
    d.record.timestamp = stamp;
    d.record.body = body;
    d.result = BLM_SMS_DecodePdu_ex(pdu.c_str(), &d.record, mode);
    d.sender = sender;
    d.timestamp = stamp;
    d.body.assign(reinterpret_cast<char *>(body), d.record.bodyLength);
    d.text = reinterpret_cast<char *>(body);
    return d;
}

class Sms : public testing::Test
{
  protected:
    void SetUp() override { Pdu_UserDataHeader = BLM_SMS_UDH{}; }
};

TEST_F(Sms, HelloToAnInternationalNumber)
{
    // In order: 01 for a submit, 00 reference, 03 digits, 91 for an international number, 21F3 for
    // 123 swapped in pairs with F as filler, 00 protocol, 00 coding, 05 septets, then "hello"
    // packed at seven bits a character.
    EXPECT_EQ(encode("+123", "hello", BLM_SMS_MODE_LATIN1), "0100039121F3000005E8329BFD06");
    EXPECT_EQ(encode("00123", "hello", BLM_SMS_MODE_LATIN1), "0100039121F3000005E8329BFD06");
    EXPECT_EQ(encode("0612", "hi", BLM_SMS_MODE_LATIN1).substr(0, 14), "01000481602100");
}

TEST_F(Sms, CodingFollowsTheText)
{
    const struct {
        const char *text;
        uint32_t mode, length;
        const char *tail; // from the data coding octet on
    } cases[] = {
        {"a\xE2\x82\xAC", BLM_SMS_MODE_UTF8, 0, "0003E14D19"}, // euro: escape pair
        {"\xE4\xB8\xAD", BLM_SMS_MODE_UTF8, 0, "08024E2D"},    // CJK: UCS-2
        {"$", BLM_SMS_MODE_LATIN1, 0, "000102"},               // "$" is GSM 0x02
        {"\xA4", BLM_SMS_MODE_LATIN9, 0, "00011B"},            // euro of Latin-9: one septet
        {"ab", BLM_SMS_MODE_LATIN1, 2, "04026162"},            // 8-bit data
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string pdu = encode("+123", c.text, c.mode, c.length);
        // With "+123", seven octets (14 digits) come before the data coding octet. For "a" and
        // euro the septets 61, 1B and 65 pack to E1 4D 19, and the count is 3 because the escape
        // takes a septet of its own.
        EXPECT_EQ(pdu.substr(14), c.tail);
    }
    EXPECT_EQ(BLM_SMS_IsUCS2Needed(u8("abc@\xC3\xA9"), 0, BLM_SMS_MODE_UTF8), 0);
    EXPECT_EQ(BLM_SMS_IsUCS2Needed(u8("\xCE\xB1"), 0, BLM_SMS_MODE_UTF8), 1); // small alpha
}

TEST_F(Sms, TranslationsBothWays)
{
    uint8_t out[BLM_SMS_BODY_SIZE];
    const struct {
        const char *hex;
        uint32_t mode;
        const char *text;
    } cases[] = {{"02", 1, "$"},
                 {"24", 1, "\xA4"},
                 {"24", 2, "?"},
                 {"24", 3, "?"},
                 {"10", 3, "\xCE\x94"},
                 {"10", 1, "?"},
                 {"9B32", 3, "\xE2\x82\xAC"},
                 {"9B32", 2, "\xA4"},
                 {"9B32", 1, "?"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        const uint32_t septets = std::string(c.hex).size() == 2 ? 1 : 2;
        packed8toascii7(c.hex, out, septets, c.mode, 0);
        EXPECT_STREQ(reinterpret_cast<char *>(out), c.text);
    }
    // A last argument of 0 goes from a character to its GSM code, 1 the other way. An unknown
    // character gives 0, which is also the code of "@", so 0 alone does not tell them apart.
    EXPECT_EQ(transcode('$', 1, 0), 2u);
    EXPECT_EQ(transcode('@', 1, 0), 0u);
    EXPECT_EQ(transcode(0x20AC, 3, 0), BLM_SMS_GSM_EXTENSION + 0x65);
    EXPECT_EQ(transcode(0x4E2D, 3, 0), 0u);
    EXPECT_EQ(transcode(0x10, 0, 1), uint32_t('?'));
}

TEST_F(Sms, LongTextIsSplitInto153And8)
{
    // One more than the 160 septets of a single message. The header takes six octets, 48 bits,
    // which use up seven septets, so 160 - 7 = 153 characters fit in a part and 8 are left.
    const std::string text(161, 'x');
    std::vector<std::string> pdus;
    uint32_t offset = 0;
    // Each successful call prepares the header of one part and moves offset to its text. The
    // encoder must run before the next call, because it takes that header from the global; it cuts
    // the rest of the text to size itself.
    while (BLM_SMS_pdu_UDH_GetNextHeader(u8(text), 0, BLM_SMS_MODE_LATIN1, &offset))
        pdus.push_back(encode("+123", text.substr(offset), BLM_SMS_MODE_LATIN1));
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(offset, 161u);
    const std::string reference = pdus[0].substr(24, 2);
    for (int part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        const std::string &pdu = pdus[part];
        // 41 is the submit type 01 plus the bit 40 for a user data header. Nine octets fill digits
        // 0 to 17, so the header begins at 18: 05 00 03, the reference at 24, then 02 parts and
        // the part's number.
        EXPECT_EQ(pdu.substr(0, 2), "41");
        EXPECT_EQ(pdu.substr(18, 6), "050003");
        EXPECT_EQ(pdu.substr(24, 2), reference);
        EXPECT_EQ(pdu.substr(26, 4), "020" + std::to_string(part + 1));
        const Decoded d = decode("00" + pdu, BLM_SMS_MODE_LATIN1);
        EXPECT_EQ(d.body, std::string(part == 0 ? 153 : 8, 'x'));
        EXPECT_EQ(d.record.partIndex, part + 1);
        EXPECT_EQ(d.record.parts, 2);
    }
    EXPECT_EQ(Pdu_UserDataHeader.parts, 0) << "cleared for the next message";
}

TEST_F(Sms, DeliverFieldsAndSenders)
{
    // The first octet is the length of the service centre number, which is skipped. Stamp digits
    // are swapped within each octet and the octets come out last first: 21 30 11 41 25 00 08
    // becomes 80 00 52 14 11 03 12.
    const struct {
        const char *pdu;
        const char *sender, *stamp, *body;
        int32_t result;
    } cases[] = {
        // Alphanumeric sender "Test"; time stamp 12-03-11 14:52:00, zone 80.
        {"000407D0D4F29C0E000021301141250008"
         "05E8329BFD06",
         "Test", "80005214110312", "hello", 5},
        {"0004039121F300002130114125000805E8329BFD06", "+123", "80005214110312", "hello", 5},
        {"07913396050066F0040B913306672146F800002130114125000805E8329BFD06", "+33607612648",
         "80005214110312", "hello", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pdu);
        const Decoded d = decode(c.pdu, BLM_SMS_MODE_UTF8);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.sender, c.sender);
        EXPECT_EQ(d.timestamp, c.stamp);
        EXPECT_EQ(d.body, c.body);
        EXPECT_EQ(d.record.mti, 0u);
    }
}

TEST_F(Sms, OtherMessageTypesAndBrokenFieldsAreRefused)
{
    for (const char *pdu : {"0002039121F300000005E8329BFD06", "0003039121F300000005E8329BFD06", "",
                            "00", "0004", "0004039121", "0004039121F30000213011", "zz"}) {
        SCOPED_TRACE(pdu);
        EXPECT_EQ(decode(pdu, BLM_SMS_MODE_LATIN1).result, -1);
    }
}

TEST_F(Sms, SixteenBitReferenceHeaderIsSkipped)
{
    // Header: identifier 8 with four octets, seven octets in all (eight septets), then "hi".
    const Decoded d = decode("0044039121F3000021301141250008"
                             "0A"
                             "06080412340201"
                             "E834",
                             BLM_SMS_MODE_LATIN1);
    // The length 0A counts septets: eight for the header and two for "hi". Seven octets are 56
    // bits, exactly eight septets, so the text starts on an octet boundary with no fill bits.
    // Identifier 8 does not set concatenated.
    EXPECT_EQ(d.record.concatenated, 0);
    EXPECT_EQ(d.body, "hi");
}

TEST_F(Sms, Ucs2LengthCountedInCharacters)
{
    // Length field 2 for the two characters "AB" (four octets).
    const Decoded d = decode("0004039121F30008213011412500080200410042", BLM_SMS_MODE_UTF8);
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.record.bodyLength, 4u);
    EXPECT_EQ(d.text, "AB");
}

TEST_F(Sms, LengthFieldsOf255StayInsideTheBuffers)
{
    const std::string head = "0004039121F300";
    const std::string stamp = "21301141250008";
    for (const char *dcs : {"00", "04", "08", "F4"}) {
        for (size_t hex_length : {0, 10, 600, 2000}) {
            SCOPED_TRACE(std::string(dcs) + " " + std::to_string(hex_length));
            const std::string pdu = head + dcs + stamp + "FF" + std::string(hex_length, 'F');
            const Decoded d = decode(pdu, BLM_SMS_MODE_UTF8);
            EXPECT_LE(d.record.bodyLength, BLM_SMS_BODY_SIZE - 1);
            EXPECT_LE(d.result, 255);
        }
    }
    // A header longer than the data is refused.
    EXPECT_EQ(decode("0044039121F30000213011412500080AFF0102", 1).result, -1);
}

TEST_F(Sms, PduThatDoesNotFitIsNotWritten)
{
    // The PDU for this text takes 28 digits and a zero. The buffer ends up with an empty string,
    // not with the digits that would fit.
    char out[20] = "unchanged";
    BLM_SMS_EncodePdu(out, sizeof out, "+123", u8("hello"), 0, 1);
    EXPECT_STREQ(out, "");
}

const char *gammu_decode = "for line in open(sys.argv[1]).read().split():\n"
                           "    d = gammu.DecodePDU(bytes.fromhex('00' + line))\n"
                           "    print(d['Number'] + '|' + d['Text'].split('\\0')[0])\n";

TEST_F(Sms, EncodedPdusAgreeWithGammu)
{
    const struct {
        const char *number, *text;
        uint32_t mode;
    } cases[] = {
        {"+33612345678", "hello world", 1},
        {"0612345678", "Prix: 12$ @home", 1},
        {"+1555", "caf\xC3\xA9 \xE2\x82\xAC{}[]~", 3},
        {"+44", "\xE4\xB8\xAD\xE6\x96\x87", 3},
        {"123", "\xC9t\xE9 \xE0 l'\xEEle", 1},
        {"+123", "line\nbreak|^", 1},
    };
    std::string input, expected;
    for (const auto &c : cases) {
        input += encode(c.number, c.text, c.mode) + "\n";
        std::string number = c.number;
        if (number.rfind("00", 0) == 0)
            number = "+" + number.substr(2);
        std::string text = c.text;
        if (c.mode == 1) { // gammu answers in UTF-8
            std::string utf8;
            // Latin-1 codes equal the Unicode ones, so two UTF-8 bytes cover 80 to FF: E9 gives C0
            // | 3 = C3 and 80 | 29 = A9.
            for (unsigned char ch : text)
                utf8 += ch < 0x80 ? std::string(1, char(ch))
                                  : std::string{char(0xC0 | ch >> 6), char(0x80 | (ch & 0x3F))};
            text = utf8;
        }
        expected += number + "|" + text + "\n";
    }
    AZURN_ORACLE_OR_SKIP(oracle, "gammu", gammu_decode, input);
    EXPECT_EQ(oracle, expected);
}

TEST_F(Sms, GammuPdusDecodeHere)
{
    // Only a character above U+20AC asks for Unicode coding, so the Chinese text goes out as UCS-2
    // while the one with the euro sign stays in the GSM alphabet.
    const char *script =
        "import datetime\n"
        "for number, text in [('+33612345678', 'hello'), ('12345', 'caf\\u00e9 \\u20ac'),"
        " ('+44', '\\u4e2d\\u6587'), ('Shop', 'Sale 50%')]:\n"
        "    sms = {'Number': number, 'Text': text, 'SMSC': {'Number': '+33609001390'},\n"
        "           'DateTime': datetime.datetime(2012, 3, 11, 14, 52, 0),\n"
        "           'SMSCDateTime': datetime.datetime(2012, 3, 11, 14, 52, 0)}\n"
        "    if any(ord(c) > 0x20ac for c in text): sms['Coding'] = 'Unicode_No_Compression'\n"
        "    for part in gammu.EncodeSMS({'Entries': [{'ID': 'Text', 'Buffer': text}],"
        " 'Unicode': sms.get('Coding') == 'Unicode_No_Compression'}):\n"
        "        part.update(sms)\n"
        "        part['Type'] = 'Deliver'\n"
        "        print(gammu.EncodePDU(part, 'Deliver').hex())\n";
    AZURN_ORACLE_OR_SKIP(oracle, "gammu", script, "");
    std::vector<std::string> got;
    size_t at = 0;
    while (at < oracle.size()) {
        const size_t end = oracle.find('\n', at);
        const Decoded d = decode(oracle.substr(at, end - at), BLM_SMS_MODE_UTF8);
        got.push_back(d.sender + "|" + d.text);
        at = end + 1;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"+33612345678|hello", "12345|caf\xC3\xA9 \xE2\x82\xAC",
                                             "+44|\xE4\xB8\xAD\xE6\x96\x87", "Shop|Sale 50%"}));
}

} // namespace
