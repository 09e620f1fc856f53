/*
 * Checks the service records the stack offers, byte by byte. The expected built-in records are
 * written in a compact text notation, which a small encoder turns into SDP elements, and the
 * result is compared with the static store while following its chain of entries. One record is
 * also given as plain bytes, so its check does not depend on the encoder. The remaining tests
 * compare UUIDs of different widths and check the header chosen for a URL in a record added at run
 * time.
 */
#include "bt_sdp_db.h"
#include "bt_sdp_encode.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_visibility.h"
#include "sdp_bench.h"

#include <cstdlib>
#include <string>

namespace
{

using namespace sdp_bench;

// The built-in records in the notation of the record table (rows spelt out).
struct Row {
    // Not repeated in the text: the encoder puts it in front as attribute 0x0000.
    uint32_t handle;
    // Pairs of a hexadecimal identifier and a value, split by semicolons. Brackets make a
    // sequence, U a UUID, u with a width an integer and quotes a text; the capital words stand for
    // fixed values.
    const char *attributes;
};
// The rows have to stand in the order of the static store's chain, and the attributes in the order
// in which the record stores them, since both are compared as they come. That order need not be
// ascending: several rows have 0005 last.
const Row kTable[] = {
    {0xDECEA5ED,
     R"(0001=(U0x1101); 0004=((U0x0100) (U0x0003 u8 0x01)); 0100="GPS"; 0006=LANG; 0005=BROWSE)"},
    {305419896,
     R"(0001=(U0x1108 U0x1203); 0004=((U0x0100) (U0x0003 u8 0x02)); 0009=((U0x1108 u16 0x0102)); 0100="Headset"; 0006=LANG; 0302=TRUE; 0005=BROWSE)"},
    {0x11223344,
     R"(0001=(U0x1107); 0004=((U0x0100) (U0x0003 u8 0x04) (U0x0008)); 0009=((U0x1104 u16 0x0102)); 0100="Sync Command"; 0006=LANG; 0005=BROWSE)"},
    {0x11112222,
     R"(0001=(U0x111E U0x1203); 0004=((U0x0100) (U0x0003 u8 0x05)); 0009=((U0x111E u16 0x0106)); 0100="Hands Free Unit"; 0006=LANG; 0311=u16 0x001F; 0005=BROWSE)"},
    {0x12121212,
     R"(0001=(U0x1204 U0x112D); 0004=((U0x0100) (U0x0003 u8 0x06)); 0009=((U0x112D u16 0x0100)); 0100="Vantor SAP"; 0006=LANG; 0005=BROWSE)"},
    {0x12212212,
     R"(0001=(U0x1103 U0x1201); 0004=((U0x0100) (U0x0003 u8 0x07)); 0009=((U0x1103 u16 0x0100)); 0100="DIALUP-CK"; 0006=LANG; 0005=BROWSE)"},
    {0xBEEF2222,
     R"(0001=(U0x1105); 0004=((U0x0100) (U0x0003 u8 0x03) (U0x0008)); 0009=((U0x1105 u16 0x0100)); 0303=(u8 0x01 u8 0x02 u8 0xFF); 0200=u16 0x1011; 0100="OBEX Object Push"; 0006=LANG; 0005=BROWSE)"},
    {0xBEEF1111,
     R"(0001=(U0x1105); 0004=((U0x0100) (U0x0003 u8 0x03) (U0x0008)); 0009=((U0x1105 u16 0x0100)); 0303=(u8 0x01 u8 0x02 u8 0xFF); 0100="OBEX Object Push"; 0006=LANG; 0005=BROWSE)"},
    {0x66666666,
     R"(0001=(U0x1101); 0004=((U0x0100) (U0x0003 u8 0x09)); 0009=((U0x1101 u16 0x0102)); 0100="Vantor SPP1"; 0006=LANG; 0005=BROWSE)"},
    {0x77777777,
     R"(0001=(U0x1101); 0004=((U0x0100) (U0x0003 u8 0x0A)); 0009=((U0x1101 u16 0x0102)); 0100="Vantor SPP2"; 0006=LANG; 0005=BROWSE)"},
    {0xB19A5510,
     R"(0001=(U0x112E); 0009=((U0x1130 u16 0x0100)); 0100="Phonebook Access PCE"; 0005=BROWSE)"},
    {0xB19A5512,
     R"(0001=(U0x112E); 0009=((U0x1130 u16 0x0100)); 0100="Phonebook Access PCE"; 0005=BROWSE; 0317=u32 0x00000003)"},
    {0x55555556,
     R"(0001=(U0x110A); 0004=((U0x0100 u16 0x0019) (U0x0019 u16 0x0102)); 0009=((U0x110D u16 0x0102)); 0311=u16 0x0001; 0102="VANTOR"; 0100="Audio Source"; 0006=LANG; 0005=BROWSE)"},
    {0x55555555,
     R"(0001=(U0x110B); 0004=((U0x0100 u16 0x0019) (U0x0019 u16 0x0102)); 0009=((U0x110D u16 0x0102)); 0311=u16 0x0002; 0102="VANTOR"; 0100="Audio Sink"; 0006=LANG; 0005=BROWSE)"},
    {0x55556666,
     R"(0001=(U0x110E U0x110F); 0004=((U0x0100 u16 0x0017) (U0x0017 u16 0x0102)); 000D=(((U0x0100 u16 0x001B) (U0x0017 u16 0x0102))); 0009=((U0x110E u16 0x0103)); 0311=u16 0x0001; 0102="VANTOR"; 0100="A/V RC Controler"; 0006=LANG; 0005=BROWSE)"},
    {0x55556667,
     R"(0001=(U0x110C); 0004=((U0x0100 u16 0x0017) (U0x0017 u16 0x0102)); 000D=(((U0x0100 u16 0x001B) (U0x0017 u16 0x0102))); 0009=((U0x110E u16 0x0103)); 0311=u16 0x0002; 0102="VANTOR"; 0100="A/V RC Target"; 0006=LANG; 0005=BROWSE)"},
    {0x55556668,
     R"(0001=(U0x110C); 0004=((U0x0100 u16 0x0017) (U0x0017 u16 0x0102)); 000D=(((U0x0100 u16 0x001B) (U0x0017 u16 0x0102)) ((U0x0100 u16 0x1021) (U0x0008))); 0009=((U0x110E u16 0x0103)); 0311=u16 0x0002; 0102="VANTOR"; 0100="A/V RC Target"; 0006=LANG; 0005=BROWSE)"},
    {0xA5A52222,
     R"(0001=(U0x1106); 0004=((U0x0100) (U0x0003 u8 0x0B) (U0x0008)); 0009=((U0x1106 u16 0x0100)); 0200=u16 0x1013; 0100="OBEX File Transfer"; 0006=LANG; 0005=BROWSE)"},
    {0xA5A51111,
     R"(0001=(U0x1106); 0004=((U0x0100) (U0x0003 u8 0x0B) (U0x0008)); 0009=((U0x1106 u16 0x0100)); 0100="OBEX File Transfer"; 0006=LANG; 0005=BROWSE)"},
    {0x13241324,
     R"(0001=(U0x1115); 0004=((U0x0100 u16 0x000F) (U0x000F u16 0x0100 (u16 0x0800 u16 0x0806 u16 0x86DD))); 0009=((U0x1115 u16 0x0100)); 0100="PANU"; 0006=LANG; 0101="PAN User service"; 030A=u16 0x0000; 0005=BROWSE)"},
    {0x13241325,
     R"(0001=(U0x1116); 0004=((U0x0100 u16 0x000F) (U0x000F u16 0x0100 (u16 0x0800 u16 0x0806 u16 0x86DD))); 0009=((U0x1116 u16 0x0100)); 0100="PAN-NAP"; 0006=LANG; 0101="PAN Network Access Point service"; 030A=u16 0x0000; 030B=u16 0xFFFE; 030C=u32 0x00000000; 0005=BROWSE)"},
    {0x13241326,
     R"(0001=(U0x1117); 0004=((U0x0100 u16 0x000F) (U0x000F u16 0x0100 (u16 0x0800 u16 0x0806 u16 0x86DD))); 0009=((U0x1117 u16 0x0100)); 0100="PAN-GN"; 0006=LANG; 0101="PAN Group Ad-hoc Network service"; 030A=u16 0x0000; 0005=BROWSE)"},
    {0x88888888,
     R"(0001=(U0x111F U0x1203); 0004=((U0x0100) (U0x0003 u8 0x0D)); 0009=((U0x111E u16 0x0100)); 0100="VOICE GATEWAY"; 0006=LANG; 0301=u8 0x01; 0311=u16 0x000F; 0005=BROWSE)"},
    {0x43212222,
     R"(0001=(U0x111B); 0004=((U0x0100) (U0x0003 u8 0x0E) (U0x0008)); 0005=BROWSE; 0009=((U0x111A u16 0x0100)); 0200=u16 0x1015; 0100="Image Push"; 0006=LANG; 0310=u8 0x01; 0311=u16 0x0001; 0312=u32 0x00000003; 0313=u64 0x0000000001C00000)"},
    {0x43211111,
     R"(0001=(U0x111B); 0004=((U0x0100) (U0x0003 u8 0x0E) (U0x0008)); 0005=BROWSE; 0009=((U0x111A u16 0x0100)); 0100="Image Push"; 0006=LANG; 0310=u8 0x01; 0311=u16 0x0001; 0312=u32 0x00000003; 0313=u64 0x0000000001C00000)"},
    {0xBADA5510,
     R"(0001=(U0x1133); 0004=((U0x0100) (U0x0003 u8 0x0F) (U0x0008)); 0005=BROWSE; 0100="MAP MNS-Vantor"; 0009=((U0x1134 u16 0x0100)))"},
    {0xBADA5512,
     R"(0001=(U0x1133); 0004=((U0x0100) (U0x0003 u8 0x0F) (U0x0008)); 0005=BROWSE; 0100="MAP MNS-Vantor"; 0009=((U0x1134 u16 0x0100)); 0317=u32 0x0000001F; 0200=u16 0x1017)"},
    {0xBADF0C12,
     R"(0001=(U0x1132); 0004=((U0x0100) (U0x0003 u8 0x10) (U0x0008)); 0005=BROWSE; 0100="MAP MAS-TestServer"; 0009=((U0x1134 u16 0x0100 U0x0000 u8 0x03)); 0317=u32 0x0000001F; 0200=u16 0x1019)"},
    {305418240, R"(0001=(U0xFF0F); 0100="HK Service")"},
    {0x11111113,
     R"(0001=(U0x1200); 0200=u16 0x0103; 0201=u16 COMPANY; 0202=u16 0x0900; 0203=u16 0x0001; 0204=TRUE; 0205=u16 0x0001)"},
    {0xBADC0FFE,
     R"(0001=(UCCC7DB80-79E2-11D9-9669-0800200C9A66); 0004=((U0x0100) (U0x0003 u8 0x0A)); 0100="APAP"; 0006=LANG; 0005=BROWSE; 0009=((U0x1101 u16 0x0100)))"},
    {0xF007BA11,
     R"(0001=(U00000000-DECA-FADE-DECA-DEAFDECACAFF); 0004=((U0x0100) (U0x0003 u8 0x11)); 0100="Wireless iAP"; 0006=LANG; 0005=BROWSE; 0009=((U0x1101 u16 0x0100)))"},
    {0xB16B00B5,
     R"(0001=(U0x113B); 0009=((U0x113A u16 0x0100)); 0200=u64 0x0000002AAAAAAAAA; 0201=u64 0x0000000000052A95; 0202=u16 0x000E; 0100="Multi Profile Device"; 0005=BROWSE)"},
};

// An encoder of the notation of its own: recursive, sizes chosen when a sequence is complete.
struct Encoder {
    // The one read position shared by all the steps. Each leaves it just past what it has
    // consumed, which is what makes the recursion in value() work.
    const char *p;

    void skip()
    {
        while (*p == ' ' || *p == ';')
            ++p;
    }
    // The low three header bits tell the width of the length field: 5 for one byte, 6 for two. A
    // sequence, type 6, thus starts with 0x35 up to 255 bytes of content and with 0x36 from 256
    // on.
    static Bytes sized(uint8_t type, const Bytes &content)
    {
        Bytes b;
        const size_t n = content.size();
        if (n < 0x100) {
            b = {static_cast<uint8_t>(type << 3 | 5), static_cast<uint8_t>(n)};
        } else {
            b = {static_cast<uint8_t>(type << 3 | 6)};
            put16(b, static_cast<uint32_t>(n));
        }
        b.insert(b.end(), content.begin(), content.end());
        return b;
    }
    static Bytes integer(int bits, unsigned long long v)
    {
        // The size index is the power of two of the byte count, so u16 gives header 0x09 and u64
        // gives 0x0B.
        const uint8_t index = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
        Bytes b{static_cast<uint8_t>(0x08 | index)};
        // Most significant byte first, as SDP requires.
        for (int i = bits / 8 - 1; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    }
    // Decides by the first characters and returns one complete element. Nested sequences call it
    // again, and their content is finished before the header is made, so the length is known by
    // then.
    Bytes value()
    {
        skip();
        if (*p == '(') {
            ++p;
            Bytes content;
            // Skipping in the loop header steps over the spaces between elements and before the
            // closing bracket; an empty pair of brackets gives a sequence of length 0.
            for (skip(); *p != ')'; skip())
                content = cat({content, value()});
            ++p;
            return sized(6, content);
        }
        // Has to come before the test for a plain U, because the 128-bit form starts with the same
        // letter.
        if (std::string(p, 3) == "U0x") {
            char *end;
            const auto v = strtoul(p + 3, &end, 16);
            p = end;
            return uuid16(static_cast<uint16_t>(v));
        }
        if (*p == 'U') {
            Bytes b{0x1C};
            // Reads two digits per byte and steps over the dashes. Only a bracket or a space ends
            // it, so a 128-bit UUID has to stand inside a sequence, as it does in the table.
            for (++p; *p != ')' && *p != ' ';) {
                if (*p == '-') {
                    ++p;
                    continue;
                }
                b.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
                p += 2;
            }
            return b;
        }
        if (*p == 'u') {
            char *end;
            const int bits = static_cast<int>(strtol(p + 1, &end, 10));
            // Steps over the single space between the width and the value, so u16 0x0100 continues
            // at 0x0100.
            p = end + 1;
            // Has to be tested before the number is read: C is a hexadecimal digit, so strtoull
            // would take the word for the value 0xC.
            if (std::string(p, 7) == "COMPANY") {
                p += 7;
                return integer(bits, AZURN_VANTOR_COMPANY_ID);
            }
            const auto v = strtoull(p, &end, 16);
            p = end;
            return integer(bits, v);
        }
        if (*p == '"') {
            // The text ends at the next quote; there is no escape, so a text cannot contain one.
            const char *end = strchr(p + 1, '"');
            const Bytes text(p + 1, end);
            p = end + 1;
            return sized(4, text);
        }
        const std::string word(p, strcspn(p, " ;)"));
        p += word.size();
        // The true boolean is header 0x28 and one byte of 1.
        if (word == "TRUE")
            return {0x28, 0x01};
        // One language entry of three 16-bit integers: the letters "en", the character set 0x006A
        // and the base 0x0100 for the text attributes.
        if (word == "LANG")
            return sized(6, cat({integer(16, 0x656E), integer(16, 0x006A), integer(16, 0x0100)}));
        // Any other word is a mistake in the table and fails the test here, though encoding goes
        // on as if it were BROWSE.
        EXPECT_EQ(word, "BROWSE");
        return sized(6, uuid16(0x1002));
    }
    // The record: its pairs, and each pair's offset.
    Bytes record(uint32_t handle, std::vector<uint16_t> &offsets)
    {
        // The handle pair takes 3 + 5 = 8 bytes, which is why the first attribute of a row starts
        // at offset 8.
        Bytes r = cat({integer(16, 0), integer(32, handle)});
        offsets = {0};
        for (skip(); *p != '\0'; skip()) {
            // Noted before the pair is added, so it points at the identifier's header. For the GPS
            // row this gives 8, 16, 33, 41 and 55.
            offsets.push_back(static_cast<uint16_t>(r.size()));
            char *end;
            const auto id = strtoul(p, &end, 16);
            // Steps over the equals sign at which the identifier's digits end.
            p = end + 1;
            r = cat({r, integer(16, id), value()});
        }
        return r;
    }
};

class Records : public Bench
{
};

TEST_F(Records, BuiltInRecordsMatchTheTable)
{
    const BtS_StoreView s = BtS_StaticStore();
    // Entry 0 is the head of the chain; each record read supplies the position of the next one.
    uint16_t entry = 0;
    for (const Row &row : kTable) {
        SCOPED_TRACE(row.handle);
        BtS_Record r;
        // An assertion, not an expectation: without a record there would be no valid data to
        // compare and no next entry to follow.
        ASSERT_EQ(BtS_GetRecord(&s, entry, &r), 1u);
        std::vector<uint16_t> offsets;
        Encoder e{row.attributes};
        const Bytes expected = e.record(row.handle, offsets);
        EXPECT_EQ(r.handle, row.handle);
        EXPECT_EQ(Bytes(r.data, r.data + r.size), expected);
        EXPECT_EQ(std::vector<uint16_t>(r.offsets, r.offsets + r.count), offsets);
        // An entry in the info area begins with the handle, high byte first: 0xDECEA5ED is stored
        // as DE CE A5 ED.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(s.info[entry + i], (row.handle >> (24 - 8 * i)) & 0xFF);
        entry = r.next;
    }
    // 0xFFFF marks the end, so a built-in record without a row in the table is noticed as well.
    EXPECT_EQ(entry, 0xFFFF) << "the chain ends at the last row";
}

TEST_F(Records, GpsRecordBytes)
{
    // Written out by hand as a check on both the store and the encoder. The total is 8 for the
    // handle, 8 for the class, 17 for the protocols, 8 for the name, 14 for the language and 8 for
    // the browse group, together 63.
    const Bytes gps = {0x09, 0x00, 0x00, 0x0A, 0xDE, 0xCE, 0xA5, 0xED, 0x09, 0x00, 0x01, 0x35, 0x03,
                       0x19, 0x11, 0x01, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00,
                       0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x01, 0x09, 0x01, 0x00, 0x25, 0x03, 0x47,
                       0x50, 0x53, 0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A,
                       0x09, 0x01, 0x00, 0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02};
    ASSERT_EQ(gps.size(), 63u);
    const BtS_StoreView s = BtS_StaticStore();
    BtS_Record r;
    // Looks the entry up by handle instead of walking the chain.
    ASSERT_EQ(BtS_GetRecord(&s, BtS_GetInfoOffset(&s, 0xDECEA5ED), &r), 1u);
    EXPECT_EQ(Bytes(r.data, r.data + r.size), gps);
    EXPECT_EQ(std::vector<uint16_t>(r.offsets, r.offsets + r.count),
              (std::vector<uint16_t>{0, 8, 16, 33, 41, 55}));
}

TEST_F(Records, ShortUuidsEqualTheirBaseForms)
{
    const Bytes u16 = uuid16(0x1101), u32b = {0x1A, 0x00, 0x00, 0x11, 0x01};
    // The Bluetooth base UUID with 0x1101 in its first four bytes, behind the header 0x1C.
    const Bytes u128 = {0x1C, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    Bytes other = u128;
    // Index 0 is the header, so 16 is the UUID's last byte: FB becomes FA. One bit outside the
    // short part is enough to make the UUIDs differ.
    other[16] ^= 1;
    BtS_Element a, b, c, d;
    BtS_ReadElement(u16.data(), u16.data() + u16.size(), &a);
    BtS_ReadElement(u32b.data(), u32b.data() + u32b.size(), &b);
    BtS_ReadElement(u128.data(), u128.data() + u128.size(), &c);
    BtS_ReadElement(other.data(), other.data() + other.size(), &d);
    EXPECT_EQ(BtS_PCmpUUID(&a, &c), 1u);
    EXPECT_EQ(BtS_PCmpUUID(&b, &c), 1u);
    // Two short forms of different width have to match as well, not only a short one against the
    // full one.
    EXPECT_EQ(BtS_PCmpUUID(&a, &b), 1u);
    EXPECT_EQ(BtS_PCmpUUID(&a, &d), 0u);
}

TEST_F(Records, TextHeadersFollowTheirLength)
{
    // The two sides of the limit of a one-byte length. A URL is type 8, so its header is 0x45 up
    // to 255 characters and 0x46, with a two-byte length, from 256.
    for (const auto &[length, header] : {std::pair{255u, 0x45}, std::pair{256u, 0x46}}) {
        SCOPED_TRACE(length);
        const std::string url(length, 'u');
        ASSERT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, url.c_str(), nullptr, nullptr),
                  BTS_HIDDEN_RECORD_HANDLE);
        const BtS_StoreView s = BtS_DynamicStore();
        BtS_Record r;
        // The record just added is the only one in the dynamic store, so it is found at entry 0.
        ASSERT_EQ(BtS_GetRecord(&s, 0, &r), 1u);
        BtS_Element v;
        ASSERT_EQ(BtS_FindAttribute(&r, 0x000B, &v), 1u);
        EXPECT_EQ(v.header, header);
        EXPECT_EQ(v.contentLength, length);
        // Deleted in each round, so that the next one again finds its record at entry 0 under the
        // same handle.
        BtS_API_DeleteRecordHandle(BTS_HIDDEN_RECORD_HANDLE);
        EXPECT_EQ(BtsDynamicServiceRecordMax, 0);
    }
}

} // namespace
