/*
 * Runs card text through the vCard parser and compares the handler calls, noted as short strings,
 * with the expected list. on_property and on_data reach the test's Record through the address kept
 * in the user data, and add one string for a property and one for a finished value. Each fixture
 * test has its own parser and Record. The list grows over several parses, so tests that parse
 * again clear it first.
 */
#include "card_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../Common/Misc/tests/python_oracle.h"
#include "blm_vcommon.h"

namespace
{

// What the handlers saw: "TEL[HOME,VOICE]" for a property, its value as "=123", and the
// charset/encoding codes when set ("#2/1").
struct Record {
    std::vector<std::string> events;
    std::string value;
    // When set, on_property installs the quoted-printable decoder, without which the parser treats
    // "=" as a plain byte.
    bool qp_decoder = false;
    int accept = 1;
};

Record *record_of(CARD_PARSER *p)
{
    // Joined in 64 bits: a pointer is 32 bits wide on the board, where the high word is 0.
    const uint64_t address =
        CARD_GetUserData(p)->words[0] | static_cast<uint64_t>(CARD_GetUserData(p)->words[1]) << 32;
    return reinterpret_cast<Record *>(static_cast<uintptr_t>(address));
}

int on_property(CARD_PARSER *p, const char *name, const char **types, uint32_t count)
{
    std::string e = name;
    e += "[";
    for (uint32_t i = 0; i < count; ++i)
        e += (i ? "," : "") + std::string(types[i]);
    e += "]";
    if (p->charset || p->encoding)
        e += "#" + std::to_string(p->charset) + "/" + std::to_string(p->encoding);
    Record *r = record_of(p);
    r->events.push_back(e);
    // Code 1 is QUOTED-PRINTABLE. The decoder has to be set here, before the value is read. The
    // parser only compares the pointer, so recorded values stay undecoded.
    if (r->qp_decoder && p->encoding == 1)
        p->decoder = KETL_Charset_DecodeQuotedPrintable;
    return r->accept;
}

void on_data(CARD_PARSER *p, const uint8_t *bytes, uint32_t *count)
{
    Record *r = record_of(p);
    if (bytes == nullptr) {
        EXPECT_EQ(*count, 0u);
        r->events.push_back("=" + r->value);
        r->value.clear();
        // The parser does not clear the decoder between properties, so without this the next value
        // would be read as quoted-printable too.
        p->decoder = nullptr;
        return;
    }
    r->value.append(reinterpret_cast<const char *>(bytes), *count);
}

class CardParser : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Kind 0 differs from CARD_KIND_OFF, so parsing is on. The handlers are set afterwards
        // because this call clears them.
        parser_ = CARD_Alloc_Parser(nullptr, 0);
        ASSERT_NE(parser_, nullptr);
        const auto address = reinterpret_cast<uintptr_t>(&record_);
        user_.words[0] = static_cast<uint32_t>(address);
        user_.words[1] = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
        CARD_SetUserData(parser_, &user_);
        CARD_SetPropHandler(parser_, on_property);
        CARD_SetDataHandler(parser_, on_data);
    }
    void TearDown() override { CARD_Release_Parser(nullptr, parser_); }

    // Feeds the text in pieces of the given size, then the end of input; the parse results.
    int parse(const std::string &text, size_t piece = 1000)
    {
        int result = 1;
        for (size_t at = 0; at < text.size() && result; at += piece) {
            const std::string part = text.substr(at, piece);
            result = CARD_Parse(parser_, static_cast<uint32_t>(part.size()),
                                reinterpret_cast<const uint8_t *>(part.data()), "src", 0);
        }
        // The empty final call ends a last property that has no line feed, as in TEL:1. It is left
        // out after a failure, so that the 0 is reported.
        return result ? CARD_Parse(parser_, 0, nullptr, nullptr, 1) : 0;
    }
    std::vector<std::string> events(const std::string &text, size_t piece = 1000)
    {
        EXPECT_EQ(parse(text, piece), 1);
        return record_.events;
    }

    CARD_PARSER *parser_ = nullptr;
    CARD_USER_DATA user_{};
    Record record_;
};

using Events = std::vector<std::string>;

TEST_F(CardParser, PropertiesTypesAndValues)
{
    // EMAIL loses its TYPE value because only TEL, ADR and LABEL pass it on, while X-A and P
    // appear by name because they are not TYPE.
    const struct {
        const char *text;
        Events expected;
    } cases[] = {
        {"TEL;HOME;VOICE:123\r\n", {"TEL[HOME,VOICE]", "=123"}},
        {"TEL;TYPE=HOME,WORK:123\r\n", {"TEL[HOME,WORK]", "=123"}},
        {"TEL;type=cell:5\n", {"TEL[cell]", "=5"}},
        {"EMAIL;TYPE=INTERNET:a@b\n", {"EMAIL[]", "=a@b"}},
        {"N;LANG=fr:Dupont\n", {"N[]", "=Dupont"}},
        {"NOTE;X-A=1:  lead\n", {"NOTE[X-A]", "=lead"}},
        {"ADR;\"WORK\":;;Main St\n", {"ADR[WORK]", "=;;Main St"}},
        {"X-E;P=a\\,b:v\n", {"X-E[P]", "=v"}},
        {"\n\nFN:A\nTEL:1", {"FN[]", "=A", "TEL[]", "=1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        record_.events.clear();
        EXPECT_EQ(events(c.text), c.expected);
    }
}

TEST_F(CardParser, PiecesOfAnySizeGiveTheSameEvents)
{
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nTEL;HOME;VOICE:123\r\n"
                             "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nEND:VCARD\r\n";
    record_.qp_decoder = true;
    const Events whole = events(card);
    // Pieces of one byte part the "=" from its line end and "\r" from "\n", so all state between
    // bytes must survive in the parser.
    for (size_t piece : {1, 2, 3, 7}) {
        SCOPED_TRACE(piece);
        record_.events.clear();
        EXPECT_EQ(events(card, piece), whole);
    }
    // Six properties, each with a name event and a value event.
    EXPECT_EQ(whole.size(), 12u);
}

TEST_F(CardParser, CharsetEncodingAndSoftBreak)
{
    record_.qp_decoder = true;
    // UTF-8 is entry 6 with code 2, QUOTED-PRINTABLE entry 11 with code 1. The "=" and the line
    // end after it vanish, which joins a and b.
    EXPECT_EQ(events("NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\n"),
              (Events{"NOTE[]#2/1", "=ab"}));
}

TEST_F(CardParser, Folding)
{
    EXPECT_EQ(events("NOTE:abc\r\n def\r\n"), (Events{"NOTE[]", "=abc"}))
        << "off: the second line is a property of its own without a colon";
    record_.events.clear();
    CARD_ParserEnableFolding(parser_, 1);
    // The line feed and the one blank after it are dropped, so abc and def join without a gap.
    EXPECT_EQ(events("NOTE:abc\r\n def\r\n"), (Events{"NOTE[]", "=abcdef"}));
}

TEST_F(CardParser, SeparatorWhereAParameterValueStartsStops)
{
    // The semicolon comes where the value of A should start, so the parse stops before the colon
    // and on_property is not called.
    EXPECT_EQ(parse("X;A=;B:1\n"), 0);
    EXPECT_TRUE(record_.events.empty());
}

TEST_F(CardParser, EmptyValueCallsNoDataHandler)
{
    // X has its property event but no "=" event, since the line end follows the colon directly.
    EXPECT_EQ(events("X:\r\nY:2\n"), (Events{"X[]", "Y[]", "=2"}));
}

TEST_F(CardParser, DeclinedPropertyResetsTheLine)
{
    record_.accept = 0;
    // The 1 is then read as the start of a name and dropped at the line feed.
    EXPECT_EQ(events("A:1\n"), (Events{"A[]"}));
}

TEST_F(CardParser, SourceNameIsCutToItsField)
{
    const std::string name(80, 's');
    const uint8_t data[] = "A:1\n";
    // sizeof counts the literal's zero, so 5 bytes go in and CARD_Parse leaves out the last. Of
    // the 80 characters 48 are kept, followed by a zero.
    EXPECT_EQ(CARD_Parse(parser_, sizeof data, data, name.c_str(), 1), 1);
    EXPECT_EQ(std::string(user_.sourceName), name.substr(0, CARD_SOURCE_NAME_SIZE - 1));
}

TEST_F(CardParser, TwelveTypesKeepTen)
{
    const Events got = events("TEL;A;B;C;D;E;F;G;H;I;J;K;L:1\n");
    EXPECT_EQ(got, (Events{"TEL[A,B,C,D,E,F,G,H,I,J]", "=1"}));
}

TEST_F(CardParser, ShortCharsetValueMatchesNothing)
{
    // The comparison runs over the full length of UTF-8, so the shorter UTF fails. Case is
    // ignored, so iso-8859-5 finds entry 1 with code 9.
    EXPECT_EQ(events("NOTE;CHARSET=UTF:x\n"), (Events{"NOTE[]", "=x"}));
    record_.events.clear();
    EXPECT_EQ(events("NOTE;CHARSET=iso-8859-5:x\n"), (Events{"NOTE[]#9/0", "=x"}));
}

TEST_F(CardParser, LongValueGrowsAndReturnsTheBuffer)
{
    const std::string value(5000, 'v');
    // 5000 bytes exceed keep_limit, so the buffer is freed after NOTE and A must start again from
    // an empty one.
    EXPECT_EQ(events("NOTE:" + value + "\nA:1\n"), (Events{"NOTE[]", "=" + value, "A[]", "=1"}));
}

TEST_F(CardParser, KindOffParsesNothing)
{
    CARD_Alloc_Parser(parser_, CARD_KIND_OFF);
    EXPECT_EQ(parse("A:1\n"), 1);
    EXPECT_TRUE(record_.events.empty());
}

// Names and values against vobject's reading of the same card.
TEST_F(CardParser, ValuesAgreeWithVobject)
{
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Doe\r\nN:Doe;John;;;\r\n"
                             "TEL;TYPE=HOME:+33 1 23\r\nEMAIL;TYPE=INTERNET:john@example.com\r\n"
                             "NOTE:first part\r\n  continued\r\nORG:Acme\r\nEND:VCARD\r\n";
    AZURN_ORACLE_OR_SKIP(oracle, "vobject",
                         "card = vobject.readOne(open(sys.argv[1]).read())\n"
                         "for c in card.getChildren():\n"
                         "    v = c.value\n"
                         "    if c.name == 'N': v = ';'.join([v.family, v.given, v.additional,"
                         " v.prefix, v.suffix])\n"
                         "    if isinstance(v, list): v = ';'.join(v)\n"
                         "    print(c.name + '=' + str(v))\n",
                         card);
    CARD_ParserEnableFolding(parser_, 1);
    std::string mine, name;
    // A value event belongs to the property event before it. In the folded NOTE the first blank
    // goes with the fold and the second stays, giving "first part continued".
    for (const std::string &e : events(card)) {
        if (e[0] != '=')
            name = e.substr(0, e.find('['));
        else if (name != "BEGIN" && name != "END")
            mine += name + e + "\n";
    }
    EXPECT_EQ(mine, oracle);
}

TEST(VCommon, CharsetCodes)
{
    EXPECT_STREQ(VOCA_CHARSET[6], "UTF-8");
    EXPECT_EQ(BLM_VCommon_CharsetCode(6), 2);
    EXPECT_EQ(BLM_VCommon_CharsetCode(9), 5);
    EXPECT_EQ(BLM_VCommon_CharsetCode(VOCA_CHARSET_BASE64), 3);
}

} // namespace
