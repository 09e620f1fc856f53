/*
 * Checks the streaming parser by turning its callbacks into a list of short strings and comparing
 * that list with the expected one. The same helper can feed a document whole or in pieces, which
 * shows that parser state carries over between calls. Further tests cover tokens longer than the
 * buffer, a callback that stops the parse, and entity decoding, which is called separately from
 * the parser.
 */
#include "xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack_log.h"

namespace
{

using Events = std::vector<std::string>;

// Every callback as a line: "<name" (with "/" or "?" for the flags), ">" tag end (with "/"),
// "@name=value" or "@name" without value, "'word".
Events &events_of(XML_PARSER *p)
{
    // The user area holds one pointer, to the list of the running parse, hence the two
    // dereferences.
    return **static_cast<Events **>(p->userData);
}

int on_element(XML_PARSER *p, const char *name)
{
    events_of(p).push_back(std::string("<") + (p->closing ? "/" : "") +
                           (p->processingInstruction ? "?" : "") + name);
    return 0;
}
int on_tag_end(XML_PARSER *p)
{
    // By now the closing flag tells whether a slash came directly before the bracket. The end of a
    // closing tag such as that of a therefore gives a plain bracket.
    events_of(p).push_back(p->closing ? "/>" : ">");
    return 0;
}
int on_attribute(XML_PARSER *p, const char *name, const char *value)
{
    events_of(p).push_back("@" + std::string(name) + (value ? "=" + std::string(value) : ""));
    return 0;
}
int on_text(XML_PARSER *p, const char *text)
{
    events_of(p).push_back("'" + std::string(text));
    return 0;
}

Events parse(const std::string &doc, size_t piece = 100000)
{
    Events events;
    // The user area needs just the size of a pointer, because the list itself lives in this
    // function and outlives the parser.
    XML_PARSER *p = xml_parser_new(sizeof(Events *));
    *static_cast<Events **>(p->userData) = &events;
    p->elementName = on_element;
    p->tagEnd = on_tag_end;
    p->attribute = on_attribute;
    p->text = on_text;
    for (size_t at = 0; at < doc.size(); at += piece)
        EXPECT_EQ(xml_parser_process(p, doc.substr(at, piece).c_str()), 0);
    xml_parser_destroy(p);
    return events;
}

TEST(XmlParser, TagsAttributesAndWords)
{
    // A word is delivered when whitespace or the next tag follows it, so runs of spaces and line
    // breaks leave no empty words. Comments give no callback at all.
    const struct {
        const char *doc;
        Events expected;
    } cases[] = {
        {"<a>two  words\n</a>", {"<a", ">", "'two", "'words", "</a", ">"}},
        {"<a b='1' c=\"x y\" d=z e/>", {"<a", "@b=1", "@c=x y", "@d=z", "@e", "/>"}},
        {"<a checked>", {"<a", "@checked", ">"}},
        {"<?xml version=\"1.0\"?><r/>", {"<?xml", "@version=1.0", ">", "<r", "/>"}},
        {"<!-- <b>x</b> --><c/>", {"<c", "/>"}},
        {"<a x = \"1\" >", {"<a", "@x=1", ">"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(parse(c.doc), c.expected);
    }
}

TEST(XmlParser, PiecesOfAnySizeGiveTheSameCallbacks)
{
    const std::string doc = "<?xml version='1.0'?>\n<!-- c -->\n<folder-listing version=\"1.0\">"
                            "<folder name=\"a b\" size=12/>\n<file name='x'>some text here</file>"
                            "</folder-listing>";
    const Events whole = parse(doc);
    // Size 1 cuts inside every token longer than a character, including the comment marks and
    // quoted values. The larger sizes move the cuts to other places.
    for (size_t piece : {1, 2, 3, 7, 31}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(parse(doc, piece), whole);
    }
}

TEST(XmlParser, LongTokensStayInTheirBuffer)
{
    // A full text token is delivered and a new one begins, so 2500 characters arrive as 999, 999
    // and 502. With the four tag events that makes seven.
    const std::string word(2500, 'w');
    const Events text = parse("<a>" + word + "</a>");
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text[2].size(), 1u + 999u);
    // Unlike text, a long attribute is cut. The name keeps 997 characters and its separator takes
    // one, which leaves 1 of the 999 for the value.
    const std::string name(1500, 'n');
    const Events attribute = parse("<a " + name + "=\"" + word + "\"/>");
    ASSERT_EQ(attribute.size(), 3u);
    EXPECT_EQ(attribute[1], "@" + name.substr(0, XML_ATTRIBUTE_NAME_MAX) + "=" +
                                word.substr(0, 999 - XML_ATTRIBUTE_NAME_MAX - 1));
}

TEST(XmlParser, CallbackResultStopsTheParse)
{
    // No user area is requested, so the pointer is null. The callbacks left unset do nothing and
    // return 0, which leaves the attribute's 7 as the first result to stop the parse.
    XML_PARSER *p = xml_parser_new(0);
    EXPECT_EQ(p->userData, nullptr);
    p->attribute = [](XML_PARSER *, const char *, const char *) { return 7; };
    EXPECT_EQ(xml_parser_process(p, "<a b=1 c=2>"), 7);
    xml_parser_destroy(p);
}

std::string html(const char *source, size_t size = 64, XML_CODE_POINT_CB cb = nullptr)
{
    // Filled with x, so that a missing terminator would show up as extra characters in the result.
    std::string out(size, 'x');
    xml_parser_parseHtml(out.data(), source, size, cb);
    return out.c_str();
}

TEST(XmlParser, EntitiesAreDecoded)
{
    // Drops earlier log lines, so the messages checked below come from this test.
    azurn_testing::log_clear();
    const struct {
        const char *in, *out;
    } cases[] = {{"&lt;b&gt;", "<b>"},
                 {"&#x41;", "A"},
                 {"&#65;&#x62;", "Ab"},
                 {"&AMP;&quot;&apos;", "&\"'"},
                 {"a\r\nb", "ab"},
                 {"&#;x", "?x"},
                 {"&#0;", "?"},
                 {"&#xE9;", "?"},
                 {"&unknown;", "&unknown;"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(html(c.in), c.out);
    }
    // G is not a hex digit, so the whole reference up to its semicolon becomes one question mark
    // and z is kept.
    EXPECT_EQ(html("&#x4G;z"), "?z");
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "XML: Invalid XML HEX Escape (&#x....)"));
    // The letter a would do in a hex reference but breaks a decimal one.
    EXPECT_EQ(html("&#12a;"), "?");
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "XML: Invalid XML DECIMAL Escape (&#....)"));
    // Four bytes hold three characters and the terminator.
    EXPECT_EQ(html("abcdef", 4), "abc");
}

} // namespace
