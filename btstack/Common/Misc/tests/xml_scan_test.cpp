/*
 * Checks the callback-driven XML scanner by writing each callback as one line of text and
 * comparing the list with the expected one. Scan holds the context, connects the callbacks and
 * feeds a document whole or in pieces. The token being built is shared between contexts and
 * outlives a call, so tests cover splitting, cutting, stopping and starting afresh.
 */
#include "blm_xml_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Events = std::vector<std::string>;

// The scanner under test with every callback written as a line: "<name" ("/" and "?" for the
// flags), ">" or "/>", "@name=value" or "@name", "'text" (the length checked against it).
struct Scan {
    // Must stay the first member: of() turns the context pointer a callback receives back into its
    // Scan.
    BLM_UTILITY_XML_CTX ctx{};
    Events events;
    int stop_at = -1; // the callback number that answers 7

    Scan()
    {
        ctx.elementName = [](BLM_UTILITY_XML_CTX *c, const char *name) {
            return of(c).add(std::string("<") + (c->closing ? "/" : "") +
                             (c->processingInstruction ? "?" : "") + name);
        };
        ctx.tagEnd = [](BLM_UTILITY_XML_CTX *c) { return of(c).add(c->closing ? "/>" : ">"); };
        ctx.attribute = [](BLM_UTILITY_XML_CTX *c, const char *name, const char *value) {
            return of(c).add("@" + std::string(name) + (value ? "=" + std::string(value) : ""));
        };
        ctx.text = [](BLM_UTILITY_XML_CTX *c, const char *text, uint32_t length) {
            EXPECT_EQ(std::string(text).size(), length);
            return of(c).add("'" + std::string(text, length));
        };
        BLM_Utility_XML_Init_context(&ctx);
    }
    static Scan &of(BLM_UTILITY_XML_CTX *c) { return *reinterpret_cast<Scan *>(c); }
    int add(const std::string &line)
    {
        events.push_back(line);
        return static_cast<int>(events.size()) == stop_at ? 7 : 0;
    }
    Events feed(const std::string &doc, size_t piece = 100000)
    {
        for (size_t at = 0; at < doc.size(); at += piece)
            EXPECT_EQ(BLM_Utility_XML_Parse(&ctx, doc.substr(at, piece).c_str()), 0);
        return events;
    }
};

const std::string kDoc = "<?xml version=\"1.0\"?>\n<list a='x y' bare b=u>one  two\n three"
                         "<!-- <no> -->four</list><e/>";

TEST(XmlScan, WordsAndSingleBlanksAlternate)
{
    // Each run of blanks or line ends inside the text becomes one "' " event. The comment gives
    // none, so "three" and "four" follow each other directly, as do the declaration and the list
    // tag.
    const Events expected = {
        "<?xml", "@version=1.0", ">",  "<list",  "@a=x y", "@bare",  "@b=u", ">",  "'one",
        "' ",    "'two",         "' ", "'three", "'four",  "</list", ">",    "<e", "/>"};
    EXPECT_EQ(Scan().feed(kDoc), expected);
}

TEST(XmlScan, SplitAtEveryPositionGivesTheSameCallbacks)
{
    const Events whole = Scan().feed(kDoc);
    // Pieces of every size from one character up end inside names, values and the comment, so the
    // scanner has to carry its state from one call to the next.
    for (size_t piece = 1; piece < kDoc.size(); ++piece) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Scan().feed(kDoc, piece), whole);
    }
}

TEST(XmlScan, LongTokensStayInTheSharedToken)
{
    const std::string long_word(100, 'w');
    const std::string long_name(200, 'n');
    const Events events =
        Scan().feed("<" + long_name + " " + long_name + "=" + long_word + ">" + long_word + " ");
    // Names are cut to 63 characters, while text is handed out in portions: 100 letters give 63
    // and 37. For the attribute, 61 name characters, a separator and one value character make up
    // the 63.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "<" + std::string(63, 'n'));
    // The name keeps room for its separator and a value character.
    EXPECT_EQ(events[1], "@" + std::string(61, 'n') + "=w");
    EXPECT_EQ(events[3], "'" + std::string(63, 'w'));
    EXPECT_EQ(events[4], "'" + std::string(37, 'w'));
    EXPECT_EQ(events[5], "' ");
}

TEST(XmlScan, CallbackResultStopsTheScan)
{
    Scan scan;
    scan.stop_at = 2;
    // The second callback is the end of the tag, so its 7 comes back from the parse and no text is
    // delivered.
    EXPECT_EQ(BLM_Utility_XML_Parse(&scan.ctx, "<a>b c</a>"), 7);
    EXPECT_EQ(scan.events, (Events{"<a", ">"}));
    // The word before the blank that answered 7 is the last one delivered.
    Scan words;
    words.stop_at = 1;
    BLM_Utility_XML_Parse(&words.ctx, "b c");
    EXPECT_EQ(words.events, (Events{"'b"}));
}

TEST(XmlScan, InitEmptiesTheSharedToken)
{
    Scan first;
    BLM_Utility_XML_Parse(&first.ctx, "half");
    Scan second; // its init drops the word the first one left
    EXPECT_EQ(second.feed("<a>"), (Events{"<a", ">"}));
}

TEST(XmlScan, NullCallbacksDoNothing)
{
    BLM_UTILITY_XML_CTX ctx{};
    BLM_Utility_XML_Init_context(&ctx);
    EXPECT_EQ(BLM_Utility_XML_Parse(&ctx, kDoc.c_str()), 0);
}

} // namespace
