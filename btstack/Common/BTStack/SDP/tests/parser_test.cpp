/*
 * Feeds hand-built attribute lists to the SDP parser and to the single-value readers. For the
 * parser, a set of callbacks turns each reported value into a line of text, and the lines gathered
 * in one shared list are compared with the expected ones. The readers are asked for one value at a
 * time and are checked for the value found and for what they return when it is absent, of another
 * type or cut off. Much of the data is malformed on purpose, to pin down where reading has to
 * stop.
 */
#include "bt_sdp_parser.h"
#include "bt_sdp_readers.h"
#include "sdp_bench.h"

#include <string>

namespace
{

using namespace sdp_bench;

struct Seen {
    std::vector<std::string> calls;
};

// Global because the callbacks are plain functions and captureless lambdas with no object to write
// to. parse() has to clear it before each run.
Seen seen;

std::string hex(const uint8_t *p, uint32_t n)
{
    std::string s;
    // Two hex digits and the terminating zero need three of the four bytes.
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Short UUIDs are written in decimal, so 0x1101 appears as 4353. A 128-bit one comes as nine
// 16-bit words, of which the first holds the element header, 001C, and the other eight the UUID.
void on_uuid(uint32_t record, const BtS_UUID_DESC *u, uint32_t)
{
    std::string v = u->type == BTS_UUID128 ? "" : std::to_string(u->data);
    if (u->type == BTS_UUID128)
        for (uint32_t i = 0; i < 9; ++i)
            v += text("%04X", u->puuid128[i]);
    seen.calls.push_back(text("uuid %u 0x%02x ", record, u->type) + v);
}

void on_content(const char *what, uint32_t record, const uint8_t *p, uint32_t n)
{
    seen.calls.push_back(std::string(what) + " " + std::to_string(record) + " " + hex(p, n));
}

// The initialisers are positional and five of the slots share one signature, so swapping two would
// still compile and show up only as a wrong word in the recorded calls.
const BtS_ParserCB kSet = {
    nullptr,
    on_uuid,
    [](uint32_t r, const uint8_t *p, uint32_t n, uint32_t) { on_content("name", r, p, n); },
    [](uint32_t r, const uint8_t *p, uint32_t n, uint32_t) { on_content("protocols", r, p, n); },
    [](uint32_t r, const uint8_t *p, uint32_t n, uint32_t) { on_content("description", r, p, n); },
    [](uint32_t r, const uint8_t *p, uint32_t n, uint32_t) { on_content("doc", r, p, n); },
    [](uint32_t r, const uint8_t *p, uint32_t n, uint32_t) { on_content("exe", r, p, n); },
    nullptr,
    0,
};

class Parser : public Bench
{
  protected:
    static std::vector<std::string> parse(const Bytes &data)
    {
        seen.calls.clear();
        // Takes the whole list with its outer header, unlike the RFCOMM lookup below, which is
        // given a sequence's content.
        BtS_API_ParseServiceSearchAttributeResponseEx(data.data(),
                                                      static_cast<uint32_t>(data.size()), &kSet);
        return seen.calls;
    }
};

TEST_F(Parser, AttributeListsAsTheyCome)
{
    using V = std::vector<std::string>;
    const Bytes u128 = {0x1C, 0x00, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFA, 0xDE,
                        0xDE, 0xCA, 0xDE, 0xAF, 0xDE, 0xCA, 0xCA, 0xFE};
    struct Case {
        const char *name;
        Bytes data;
        V calls;
    };
    // Record numbers count the inner lists from 0, and a list that ends early does not disturb the
    // next: after the identifier without a value, the second list is still reported as record 1. A
    // value or list that reaches past its container gives no call at all. The 64-bit identifier
    // holds 0x0100, the name's number, and is refused for its width alone. Sequence values arrive
    // without their own header: 35 05 35 03 19 01 00 is reported as 3503190100.
    const Case cases[] = {
        {"outer not a sequence", cat({{0x25, 0x01, 'x'}}), V{}},
        {"UUID as identifier skipped",
         seq(seq(cat({uuid16(0x0100), {0x25, 0x01, 'a'}, u16(0x0100), {0x25, 0x01, 'b'}}))),
         V{"name 0 62"}},
        {"128-bit class UUID", seq(seq(cat({u16(0x0001), seq(u128)}))),
         V{"uuid 0 0x1c 001C00000000DECAFADEDECADEAFDECACAFE"}},
        {"three records",
         seq(cat({seq(cat({u16(0x0001), seq(uuid16(0x1101))})),
                  seq(cat({u16(0x0100), {0x25, 0x01, 'n'}})),
                  seq(cat({u16(0x000A), {0x45, 0x01, 'd'}, u16(0x000B), {0x45, 0x01, 'e'}}))})),
         V{"uuid 0 0x19 4353", "name 1 6E", "doc 2 64", "exe 2 65"}},
        {"identifier without value ends its list",
         seq(cat({seq(cat({u16(0x0100), {0x25, 0x01, 'a'}, u16(0x0100)})),
                  seq(cat({u16(0x0100), {0x25, 0x01, 'b'}}))})),
         V{"name 0 61", "name 1 62"}},
        {"value running past its list", seq(seq(cat({u16(0x0100), {0x25, 0x05, 'a'}}))), V{}},
        {"content longer than what remains", Bytes{0x35, 0x05, 0x35, 0x09, 0x09, 0x01, 0x00}, V{}},
        {"64-bit identifier refused",
         seq(seq(cat({{0x0B, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, {0x25, 0x01, 'z'}}))), V{}},
        {"protocol list and description",
         seq(seq(
             cat({u16(0x0004), seq(seq(uuid16(0x0100))), u16(0x0101), {0x25, 0x02, 'h', 'i'}}))),
         V{"protocols 0 3503190100", "description 0 6869"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.data), c.calls);
    }
    // Checked once after the loop, so it shows that some case logged the message, not which one.
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "SDP Parser: invalid attribute lists"));
}

TEST_F(Parser, RfcommChannelOfAProtocolList)
{
    struct Case {
        const char *name;
        Bytes content;
        uint8_t channel;
    };
    // 255 stands for no channel found. An RFCOMM descriptor whose parameter is a text is passed
    // over and the search goes on to the next, which gives 5. In the last case the sequence ends
    // right after the header 08, so the channel byte itself is missing.
    const Case cases[] = {
        {"L2CAP then RFCOMM 21", cat({seq(uuid16(0x0100)), seq(cat({uuid16(0x0003), {0x08, 21}}))}),
         21},
        {"no RFCOMM", cat({seq(cat({uuid16(0x0100), u16(0x0019)}))}), 255},
        {"faulty descriptor first",
         cat({seq(cat({uuid16(0x0003), {0x25, 0x01, 'x'}})),
              seq(cat({uuid16(0x0003), {0x08, 5}}))}),
         5},
        {"channel cut off", Bytes{0x35, 0x04, 0x19, 0x00, 0x03, 0x08}, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BtS_API_GetRFCOMMChannelNumber(c.content.data(),
                                                 static_cast<uint32_t>(c.content.size())),
                  c.channel);
    }
}

class Readers : public Bench
{
};

TEST_F(Readers, ValuesOfAnAttributeList)
{
    // Two stacks in one: L2CAP with parameter 0x0019, then RFCOMM with channel 0x0C, which is the
    // 12 read below.
    const Bytes protocols =
        cat({u16(0x0004), seq(cat({seq(cat({uuid16(0x0100), u16(0x0019)})),
                                   seq(cat({uuid16(0x0003), {0x08, 0x0C}}))}))});
    const Bytes psm = cat({u16(0x0200), u16(0x1011)});
    const Bytes list = seq(cat({protocols, psm}));
    EXPECT_EQ(BtS_API_ExtractServiceChannelNumber(list.data()), 12);
    EXPECT_EQ(BtS_API_ExtractPSM(list.data()), 0x1011);
    EXPECT_EQ(BtS_API_ExtractProtoVersion(list.data(), 0x0100), 0x0019);
    // The attribute is not in the list, and 0xFFFF is how the 16-bit readers say so.
    EXPECT_EQ(BtS_API_ExtractSuppFeat(list.data()), 0xFFFF);

    const Bytes texted = seq(cat({u16(0x0100), {0x25, 0x02, 'h', 'i'}, psm}));
    // The PSM is in this list, but this reader does not get past the text in front of it; the
    // string reader handles the same list.
    EXPECT_EQ(BtS_API_ExtractPSM(texted.data()), 0xFFFF) << "a text before the wanted attribute";
    uint16_t length = 0;
    const uint8_t *name = BtS_API_ExtractStringvalue(texted.data(), &length, 0x0100);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), length), "hi");

    // The 8-byte integer sits inside a sequence of its own: 3 identifier bytes, 2 header bytes and
    // 9 value bytes make the declared 0x0E. The pointer returned is to the first of the eight
    // value bytes, past both headers.
    const Bytes wide = {0x35, 0x0E, 0x09, 0x02, 0x00, 0x35, 0x09, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t *v64 = BtS_API_ExtractAttidValue64(wide.data(), 0x0200);
    ASSERT_NE(v64, nullptr);
    EXPECT_EQ(v64[7], 8);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "64bit value is stored in sequence"));

    // A 16-bit value where 8 bits are wanted yields its first byte, 0xAB, and a log entry; a
    // missing attribute yields 255.
    const Bytes u8of16 = seq(cat({u16(0x0301), u16(0xAB01)}));
    EXPECT_EQ(BtS_API_ExtractU8AttributeValue(u8of16.data(), 0x0301), 0xAB);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "SDP: Extract U8 Partially Failed : Incorrect data Format"));
    EXPECT_EQ(BtS_API_ExtractU8AttributeValue(u8of16.data(), 0x0302), 255);

    const Bytes gatt =
        seq(cat({u16(0x0004), seq(cat({seq(cat({uuid16(0x0100), u16(0x001F)})),
                                       seq(cat({uuid16(0x0007), u16(0x0010), u16(0x0020)}))}))}));
    // The two parameters after UUID 0x0007 are told apart by position alone: the first is the
    // start handle, the second the end handle.
    EXPECT_EQ(BtS_API_ExtractGATTStartHandle(gatt.data()), 0x0010);
    EXPECT_EQ(BtS_API_ExtractGATTEndHandle(gatt.data()), 0x0020);
    // A whole PDU this time: the error code 0x0004 follows the 5-byte header.
    const Bytes error = {0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00};
    EXPECT_EQ(BtS_API_ExtractErrorCodeFromErrorReponse(error.data()), 4);
}

// These readers get a pointer and no size, so the length declared in the list's header is their
// only bound.
TEST_F(Readers, WalksStopAtTheDeclaredEnd)
{
    // The list declares 5 bytes; the PSM pair after them is not its own.
    const Bytes list = {0x35, 0x05, 0x09, 0x00, 0x04, 0x35, 0x00,
                        0x09, 0x02, 0x00, 0x09, 0x10, 0x11};
    EXPECT_EQ(BtS_API_ExtractPSM(list.data()), 0xFFFF);
    // The 4 declared bytes end just after the value's header 09, so 10 11 must not be read
    // although they are there in memory.
    const Bytes cut = {0x35, 0x04, 0x09, 0x02, 0x00, 0x09, 0x10, 0x11};
    EXPECT_EQ(BtS_API_ExtractPSM(cut.data()), 0xFFFF) << "the value runs past the end";
    // The same cut for the RFCOMM channel: 05 lies one byte past the declared end.
    const Bytes channel = {0x35, 0x04, 0x19, 0x00, 0x03, 0x08, 0x05};
    EXPECT_EQ(BtS_API_ExtractServiceChannelNumber(channel.data()), 0xFFFF);
}

} // namespace
